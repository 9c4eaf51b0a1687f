# libZOR's frame road: assembly against memcpy (internals), and delivery cost and
# frame loss through the exports on the virtual camera.
zor_add_bench(zor_frame_assembly_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameAssemblyBench.cpp LIBS zor_internal)
zor_add_bench(zor_device_delivery_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceDeliveryBench.cpp
  LIBS zor_public zorvirtual)
