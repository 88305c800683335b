# The integrated logon: the token exchange with a scripted security package (every build), the
# real package against a realm of the test's own (POSIX: a KDC, SPNEGO clients), and the natives
# through the real JVM.
qvx_add_test(logon_exchange_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logon_exchange_test.cpp LIBS natives)
if(NOT WIN32)
  add_executable(logon_realm_test ${CMAKE_CURRENT_LIST_DIR}/logon_realm_test.cpp ${CMAKE_CURRENT_LIST_DIR}/logon_realm.cpp)
  target_link_libraries(logon_realm_test PRIVATE natives GTest::gtest_main)
  gtest_discover_tests(logon_realm_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/logon_lsan.supp")
endif()
if(TARGET java_jars)
  add_executable(logon_jvm_test ${CMAKE_CURRENT_LIST_DIR}/logon_jvm_test.cpp ${CMAKE_CURRENT_LIST_DIR}/logon_realm.cpp)
  target_link_libraries(logon_jvm_test PRIVATE natives host GTest::gtest_main)
  target_compile_definitions(logon_jvm_test PRIVATE QVX_JAVA_JARS="${QVX_JAVA_DIR}")
  add_dependencies(logon_jvm_test java_jars)
  gtest_discover_tests(logon_jvm_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "${QVX_JVM_TEST_ENVIRONMENT}"
                       FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method|JNI local refs")
endif()
