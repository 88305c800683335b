# The generateSql native of norvel/agent/db/SqlGenerator: its request and reply without a JVM
# (every build), and end to end from the stand-in Java side through the real JVM (Linux), with
# the demo that shows a search turned into SQL for each dialect.
qvx_add_test(sqlgen_request_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sqlgen_request_test.cpp
             LIBS natives sqlgen_test_support)

if(TARGET java_jars)
  add_library(sqlgen_native_support STATIC ${CMAKE_CURRENT_LIST_DIR}/sqlgen_native_support.cpp)
  target_link_libraries(sqlgen_native_support PUBLIC natives host sqlgen_test_support)
  add_dependencies(sqlgen_native_support java_jars)

  # Each case creates the process's one JVM: ctest runs every case in its own process, and the
  # reports of -Xcheck:jni count as failures.
  add_executable(sqlgen_native_jvm_test ${CMAKE_CURRENT_LIST_DIR}/sqlgen_native_jvm_test.cpp)
  # qvx_engines (tests/engines) runs the generated statements on a real engine.
  target_link_libraries(sqlgen_native_jvm_test PRIVATE sqlgen_native_support qvx_engines GTest::gtest_main)
  target_compile_definitions(sqlgen_native_jvm_test PRIVATE QVX_JAVA_JARS="${QVX_JAVA_DIR}")
  gtest_discover_tests(sqlgen_native_jvm_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "${QVX_JVM_TEST_ENVIRONMENT}"
                       FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method|JNI local refs")

  add_executable(sqlgen_demo ${CMAKE_CURRENT_LIST_DIR}/sqlgen_demo.cpp)
  target_link_libraries(sqlgen_demo PRIVATE sqlgen_native_support)
endif()
