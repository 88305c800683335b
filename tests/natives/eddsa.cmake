# The signature natives: the key kit (natively and under wine), independent oracles and the
# natives through the real JVM (Linux).
qvx_add_test(natives_eddsa_kit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eddsa_kit_test.cpp LIBS natives)
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_library(QVX_SODIUM_LIBRARY sodium REQUIRED)
  qvx_add_test(natives_eddsa_oracle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eddsa_oracle_test.cpp
               LIBS natives OpenSSL::Crypto ${QVX_SODIUM_LIBRARY})
endif()
# Through the real JVM under -Xcheck:jni (the Linux build hosts one).
if(TARGET java_jars)
  add_executable(natives_eddsa_jvm_test ${CMAKE_CURRENT_LIST_DIR}/eddsa_jvm_test.cpp)
  target_link_libraries(natives_eddsa_jvm_test PRIVATE natives host GTest::gtest_main)
  target_compile_definitions(natives_eddsa_jvm_test PRIVATE QVX_JAVA_JARS="${QVX_JAVA_DIR}"
                             QVX_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
  add_dependencies(natives_eddsa_jvm_test java_jars)
  gtest_discover_tests(natives_eddsa_jvm_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "${QVX_JVM_TEST_ENVIRONMENT}"
                       FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method|JNI local refs")
endif()
