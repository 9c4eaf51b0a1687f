# Map generation at capture start (field-of-view search, rectification, map building)
# for both lens models, against OpenCV's own map builder and the frame interval.
zor_add_bench(zor_stereo_maps_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/StereoMapsBench.cpp LIBS zor_internal)
target_include_directories(zor_stereo_maps_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../libzor/tests)
