zor_add_test(ombrix_engine_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/DepthEngineTests.cpp LIBS ombrix_engine DATA)
zor_add_test(ombrix_ply_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WritePLYTests.cpp ${CMAKE_CURRENT_LIST_DIR}/NumberTextTests.cpp
  LIBS ombrix_engine velcore_testsupport)
zor_add_test(ombrix_accuracy_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StereoAccuracyTests.cpp LIBS ombrix_engine DATA)
target_include_directories(ombrix_accuracy_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Exactly the C interface leaves libOmbrix.so, unmangled.
set(OMBRIX_EXPORTS OmbrixOpen OmbrixClose OmbrixStart OmbrixStop OmbrixSavePLY OmbrixGetErrorCode
  OmbrixGetLibVersion GetZORInstance SetOmbrixImageInfo GetOmbrixImageInfo SetOmbrixParams GetOmbrixParams
  SetOmbrixProcessing)
string(REPLACE ";" "," OMBRIX_EXPORTS_ARG "${OMBRIX_EXPORTS}")
add_test(NAME ombrix_exports_only
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:Ombrix> "-DEXPECTED=${OMBRIX_EXPORTS_ARG}"
    -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)

# Whole-system tests: the exports on the virtual camera.
zor_add_test(ombrix_virtual_camera_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OmbrixVirtualCameraTests.cpp
  LIBS ombrix_public ombrix_engine zorvirtual velcore_testsupport
  ENV "ZOR_VIRTUAL_CAMERA=1")
zor_add_test(ombrix_ordered_jobs_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/OrderedJobsTests.cpp LIBS ombrix_engine)

# The shared whole-file writer's targets (links, devices, FIFOs, owners, long
# names, unwritable folders) through each writer that saves a user's file.
if(TARGET PkgConfig::LIBCONFIGXX)
  zor_add_test(whole_file_targets_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/WholeFileTargetsTests.cpp
    LIBS ombrix_engine zor_internal velcore_testsupport PkgConfig::LIBCONFIGXX)
  target_include_directories(whole_file_targets_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_SOURCE_DIR}/libzor/tests)
endif()
