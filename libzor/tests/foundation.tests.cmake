zor_add_test(zor_resolution_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ResolutionTableTests.cpp LIBS zor_internal)

# The public header must serve a plain C program.
add_executable(zor_c_example ${CMAKE_CURRENT_LIST_DIR}/CExample.c)
target_link_libraries(zor_c_example PRIVATE zor_public)
set_target_properties(zor_c_example PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZOR_TEST_DIR} INSTALL_RPATH "$ORIGIN/../bin")
target_compile_options(zor_c_example PRIVATE -Wpedantic)
add_test(NAME zor_c_example COMMAND zor_c_example)
set_tests_properties(zor_c_example PROPERTIES PASS_REGULAR_EXPRESSION "libZOR ${PROJECT_VERSION}, 7824 resolutions")

# Only the C interface leaves libZOR.so, unmangled.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/ZOR.h zor_api_lines REGEX "^ZOR_API ")
set(zor_exports "")
foreach(line ${zor_api_lines})
  if(line MATCHES "([A-Za-z]+)\\(")
    list(APPEND zor_exports ${CMAKE_MATCH_1})
  endif()
endforeach()
string(REPLACE ";" "," zor_exports "${zor_exports}")
add_test(NAME zor_exports_only COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:ZOR> "-DEXPECTED=${zor_exports}"
  -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
