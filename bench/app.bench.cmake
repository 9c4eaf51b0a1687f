# OmbrixApp on the GUI thread: the cost of showing one 752x480 result and the
# display latency from the camera frame's time stamp, on the virtual camera.
if(TARGET ombrix_app_objects AND TARGET zorvirtual)
  zor_add_bench(app_display_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppDisplayBench.cpp
    LIBS ombrix_app_objects zorvirtual)
  target_include_directories(app_display_bench PRIVATE
    ${CMAKE_SOURCE_DIR}/apps/ombrix/tests ${CMAKE_SOURCE_DIR}/pipeline/tests)
  if(TARGET zor_ombrixresources)
    target_link_libraries(app_display_bench PRIVATE zor_ombrixresources)
  endif()
endif()
