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
