# The camera stage's frame handler (which copies each frame pair) against the frame
# interval and a plain frame-pair copy, over the recording stand-in for libZOR that
# the stage's unit tests use.
zor_add_bench(pipeline_camera_stage_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PipelineBench.cpp ${CMAKE_SOURCE_DIR}/pipeline/tests/FakeZOR.cpp
  LIBS zor_pipeline)
target_include_directories(pipeline_camera_stage_bench PRIVATE ${CMAKE_SOURCE_DIR}/pipeline/tests)
