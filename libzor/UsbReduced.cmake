# The USB device layer as zorfwupdate compiles it: the same sources with
# ZOR_USB_REDUCED, giving a device without streaming, driver check or ring.
# The one source compiled twice: the reduced layer is a build of its own.
add_library(zor_usb_reduced STATIC ${CMAKE_CURRENT_LIST_DIR}/src/usb/LinuxUsbDevice.cpp)
target_compile_definitions(zor_usb_reduced PUBLIC ZOR_USB_REDUCED)
target_include_directories(zor_usb_reduced PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/usb)
target_link_libraries(zor_usb_reduced PUBLIC zor_wire zor_usb_nodes)
set_target_properties(zor_usb_reduced PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
