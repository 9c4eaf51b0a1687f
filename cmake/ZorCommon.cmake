# Shared build rules: one output folder for every deliverable, tests beside it.
set(ZOR_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(ZOR_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ZOR_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${ZOR_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# Deliverables find each other through RUNPATH $ORIGIN, never through absolute paths.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
set(CMAKE_SKIP_BUILD_RPATH OFF)
add_link_options(-Wl,--enable-new-dtags)

set(ZOR_WARNINGS -Wall -Wextra)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX,C>:${ZOR_WARNINGS}>")

if(ZOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

file(MAKE_DIRECTORY ${ZOR_BIN_DIR} ${ZOR_TEST_DIR})
# The programs keep their settings in "settings" beside them and never create it.
file(MAKE_DIRECTORY ${ZOR_BIN_DIR}/settings)
# Tests run from build/tests and load the virtual camera from the folder of their own module.
file(CREATE_LINK ${ZOR_BIN_DIR}/libzorvirtual.so ${ZOR_TEST_DIR}/libzorvirtual.so SYMBOLIC)

# zor_add_test(<name> SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [NO_MAIN] [DATA])
# One CTest entry per test program; programs land in build/tests with RUNPATH to build/bin.
# DATA: the program reads testdata/ through testdata/TestData.h.
function(zor_add_test name)
  cmake_parse_arguments(T "NO_MAIN;DATA" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
  endif()
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${ZOR_TEST_DIR}
    INSTALL_RPATH "$ORIGIN/../bin")
  if(T_DATA)
    # The data lives in the checkout, found the same from any build folder.
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testdata)
    target_compile_definitions(${name} PRIVATE ZOR_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/testdata")
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${ZOR_TEST_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZOR_BIN_DIR=${ZOR_BIN_DIR};${T_ENV}")
endfunction()

# Benchmarks land in build/bench and are run by scripts/bench.sh, never by CTest.
function(zor_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    INSTALL_RPATH "$ORIGIN/../bin")
endfunction()
