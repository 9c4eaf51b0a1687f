# The resolution table and widgets, and the settings dialog without a camera, run
# from a folder of their own so that the dialog's settings file is theirs alone.
set(DASHBOARD_PERIPHERY_DIR ${ZOR_TEST_DIR}/dashboard-periphery)
file(MAKE_DIRECTORY ${DASHBOARD_PERIPHERY_DIR}/settings)
# The Documentation entry looks for README.md above the program's folder; a copy
# there keeps that true for a build folder outside the checkout.
configure_file(${CMAKE_SOURCE_DIR}/README.md ${ZOR_TEST_DIR}/README.md COPYONLY)
zor_add_test(dashboard_periphery_tests
  SOURCES SupportedResolutionsTests.cpp ResolutionVisualizationTests.cpp ResolutionSettingsTests.cpp
          SettingsDialogTests.cpp MenuTests.cpp QtTestMain.cpp
  LIBS zor_dashboard Qt5::Test
  NO_MAIN)
set_target_properties(dashboard_periphery_tests PROPERTIES
  AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${DASHBOARD_PERIPHERY_DIR} INSTALL_RPATH "$ORIGIN/../../bin")

# The settings dialog of the whole host on the virtual camera, with the test apps
# and one app that brings a settings tab of its own.
set(DASHBOARD_DIALOG_DIR ${ZOR_TEST_DIR}/dashboard-dialog)
file(MAKE_DIRECTORY ${DASHBOARD_DIALOG_DIR}/settings)
foreach(app AlphaApp BetaApp TwinApp CameraApp ForeignApp BrokenApp)
  file(CREATE_LINK ${DASHBOARD_APPS_DIR}/${app}.so ${DASHBOARD_DIALOG_DIR}/${app}.so SYMBOLIC)
endforeach()
add_library(dashboard_test_gamma MODULE GammaApp.cpp)
target_link_libraries(dashboard_test_gamma PRIVATE zor_app_interface)
set_target_properties(dashboard_test_gamma PROPERTIES
  AUTOMOC ON
  PREFIX ""
  OUTPUT_NAME GammaApp
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${DASHBOARD_DIALOG_DIR}
  INSTALL_RPATH "$ORIGIN/../../bin")
zor_add_apps_test(dashboard_dialog_camera_tests ${DASHBOARD_DIALOG_DIR}
  SOURCES SettingsDialogCameraTests.cpp ENV "ZOR_VIRTUAL_CAMERA=1")
add_dependencies(dashboard_dialog_camera_tests dashboard_test_gamma)
if(TARGET zorvirtual)
  add_dependencies(dashboard_dialog_camera_tests zorvirtual)
endif()

# The host on the virtual camera without any app: a folder holding no app.
set(DASHBOARD_NOAPPS_DIR ${ZOR_TEST_DIR}/dashboard-noapps)
file(MAKE_DIRECTORY ${DASHBOARD_NOAPPS_DIR}/settings)
zor_add_test(dashboard_menu_camera_tests
  SOURCES MenuCameraTests.cpp QtTestMain.cpp
  LIBS zor_dashboard Qt5::Test
  ENV "ZOR_VIRTUAL_CAMERA=1"
  NO_MAIN)
set_target_properties(dashboard_menu_camera_tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${DASHBOARD_NOAPPS_DIR} INSTALL_RPATH "$ORIGIN/../../bin")
if(TARGET zorvirtual)
  add_dependencies(dashboard_menu_camera_tests zorvirtual)
endif()
