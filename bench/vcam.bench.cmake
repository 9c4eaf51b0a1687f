# The virtual camera's frame production at 752 x 480 and its top frame rate, as a
# share of one core, so the stand-in does not slow the tests and the dashboard.
zor_add_bench(zor_vcam_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/VirtualCameraBench.cpp LIBS zor_internal zorvirtual)
# The USB layer linked into the program loads the virtual camera from the program's folder.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
file(CREATE_LINK ${ZOR_BIN_DIR}/libzorvirtual.so ${CMAKE_BINARY_DIR}/bench/libzorvirtual.so SYMBOLIC)
