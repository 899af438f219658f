# vestrel_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [ENV <VAR=value...>])
# Builds one GoogleTest executable and registers it with CTest. Every test runs
# headless (offscreen Qt platform) in its own scratch working directory. GUI
# tests get a main() that creates the QApplication first.
function(vestrel_add_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE vestrel_options ${T_LIBS} test_support_main GTest::gtest)
    # One precompiled header for every windowed test: a copy per test is
    # about 170 MB, several gigabytes for the whole tree.
    target_precompile_headers(${name} REUSE_FROM test_support)
  else()
    target_link_libraries(${name} PRIVATE vestrel_options ${T_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
  file(MAKE_DIRECTORY ${workdir})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${workdir})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VESTREL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1;${T_ENV}"
    TIMEOUT 600)
endfunction()
