# Frame assembly and the wire format (internals).
zor_add_test(zor_frame_assembly_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameAssemblyTests.cpp LIBS zor_internal)

# Whole-system tests: the public exports on the virtual camera, as an outside program uses them.
set(ZOR_DEVICE_TEST_ENV "ZOR_VIRTUAL_CAMERA=1")
zor_add_test(zor_device_exports_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceExportsTests.cpp
  LIBS zor_public zorvirtual ENV ${ZOR_DEVICE_TEST_ENV} TIMEOUT 600)
zor_add_test(zor_device_capture_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceCaptureTests.cpp
  LIBS zor_public zorvirtual opencv_core opencv_imgproc ENV ${ZOR_DEVICE_TEST_ENV} TIMEOUT 900)
zor_add_test(zor_device_fault_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceFaultTests.cpp
  LIBS zor_public zorvirtual ENV ${ZOR_DEVICE_TEST_ENV} TIMEOUT 900)

# The README's C example, on the virtual camera.
add_executable(zor_capture_example ${CMAKE_CURRENT_LIST_DIR}/CaptureExample.c)
target_link_libraries(zor_capture_example PRIVATE zor_public)
set_target_properties(zor_capture_example PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZOR_TEST_DIR}
  INSTALL_RPATH "$ORIGIN/../bin")
target_compile_options(zor_capture_example PRIVATE -Wpedantic)
add_dependencies(zor_capture_example zorvirtual)
# It waits for its frames; the time it is given only bounds a camera that sends none.
add_test(NAME zor_capture_example COMMAND zor_capture_example 240)
set_tests_properties(zor_capture_example PROPERTIES ENVIRONMENT "ZOR_VIRTUAL_CAMERA=1" TIMEOUT 300
  PASS_REGULAR_EXPRESSION "[1-9][0-9]+ frames of 352 x 240")
add_test(NAME zor_readme_example COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_SOURCE_DIR}/README.md
  -DSOURCE=${CMAKE_CURRENT_LIST_DIR}/CaptureExample.c -P ${CMAKE_SOURCE_DIR}/cmake/CheckReadmeExample.cmake)
# Blocks are sealed with the library's own encoder, as the virtual camera seals its own.
# The calibration lock is tested on the library's own calibration object.
zor_add_test(zor_device_calibration_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceCalibrationTests.cpp
  LIBS zor_public zor_wire zorvirtual zor_internal ENV ${ZOR_DEVICE_TEST_ENV} TIMEOUT 600)
