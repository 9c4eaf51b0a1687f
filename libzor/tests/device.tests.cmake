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
