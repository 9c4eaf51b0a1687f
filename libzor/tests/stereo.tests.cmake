# Stereo calibration models: block, lens models, rectification, maps, calibration.
zor_add_test(zor_calibration_block_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/CalibrationBlockTests.cpp LIBS zor_internal)
zor_add_test(zor_stereo_model_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StereoModelTests.cpp LIBS zor_internal)
zor_add_test(zor_rectification_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/RectificationTests.cpp LIBS zor_internal)
zor_add_test(zor_stereo_calibration_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StereoCalibrationTests.cpp LIBS zor_internal)
zor_add_test(zor_stereo_file_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StereoFileTests.cpp LIBS zor_internal velcore_testsupport)
