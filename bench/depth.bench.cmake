# libOmbrix: delivered depth rate and latency on the virtual camera next to the
# camera's rate and a plain loop of the same OpenCV calls; PLY writing speed.
zor_add_bench(ombrix_depth_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DepthBench.cpp
  LIBS ombrix_public ombrix_engine zorvirtual)
zor_add_bench(ombrix_ply_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlyBench.cpp
  LIBS ombrix_engine)
