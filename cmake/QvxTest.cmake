# qvx_add_test(name SOURCES ... LIBS ...)
# One GoogleTest executable; each test case runs in its own process under ctest
# (natively, or through the wine runner when cross-compiled).
function(qvx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE QVX_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120)
endfunction()

# Tests that host the real JVM: under the sanitizers the JVM keeps its own SIGSEGV handling
# and its threads are not leak-checked.
set(QVX_JVM_TEST_ENVIRONMENT "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0")
