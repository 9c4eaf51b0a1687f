zor_add_test(ombrix_engine_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/DepthEngineTests.cpp LIBS ombrix_engine)
zor_add_test(ombrix_ply_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WritePLYTests.cpp ${CMAKE_CURRENT_LIST_DIR}/NumberTextTests.cpp
  LIBS ombrix_engine)
zor_add_test(ombrix_accuracy_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StereoAccuracyTests.cpp LIBS ombrix_engine)
target_include_directories(ombrix_accuracy_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
