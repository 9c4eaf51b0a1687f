# USB device layer against the virtual driver (libzorvirtual.so, also linked
# directly for its test interface).
zor_add_test(zor_usb_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbDeviceTests.cpp
  LIBS zor_internal zorvirtual
  ENV "ZOR_VIRTUAL_CAMERA=1")

zor_add_test(zor_usb_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbStreamTests.cpp
  LIBS zor_internal zorvirtual
  ENV "ZOR_VIRTUAL_CAMERA=1")

# zorfwupdate's reduced build of the same sources.
zor_add_test(zor_usb_reduced_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbReducedTests.cpp
  LIBS zor_usb_reduced zorvirtual
  ENV "ZOR_VIRTUAL_CAMERA=1")

# A program whose folder holds no virtual camera.
zor_add_test(zor_usb_novirtual_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbNoVirtualTests.cpp
  LIBS zor_internal
  ENV "ZOR_VIRTUAL_CAMERA=1")
set_target_properties(zor_usb_novirtual_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZOR_TEST_DIR}/novirtual)
set_tests_properties(zor_usb_novirtual_tests PROPERTIES WORKING_DIRECTORY ${ZOR_TEST_DIR}/novirtual)
