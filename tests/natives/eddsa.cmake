# The signature natives: the key kit (natively and under wine), independent oracles and the
# natives through the real JVM (Linux).
qvx_add_test(natives_eddsa_kit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eddsa_kit_test.cpp LIBS natives)

# Project Wycheproof's verification vectors (tests/data/wycheproof, copied unchanged), turned into
# a text fixture by the build.
set(wycheproof_dir ${CMAKE_SOURCE_DIR}/tests/data/wycheproof)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QVX_WYCHEPROOF_TEXT ${CMAKE_BINARY_DIR}/tests/wycheproof.txt)
file(GLOB wycheproof_json CONFIGURE_DEPENDS ${wycheproof_dir}/*.json)
add_custom_command(OUTPUT ${QVX_WYCHEPROOF_TEXT}
                   COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/wycheproof_to_text.py ${wycheproof_dir}
                           ${QVX_WYCHEPROOF_TEXT}
                   DEPENDS ${CMAKE_CURRENT_LIST_DIR}/wycheproof_to_text.py ${wycheproof_json}
                   COMMENT "Converting Project Wycheproof's vectors")
add_custom_target(wycheproof_text DEPENDS ${QVX_WYCHEPROOF_TEXT})
add_dependencies(natives_eddsa_kit_test wycheproof_text)
target_compile_definitions(natives_eddsa_kit_test PRIVATE QVX_WYCHEPROOF_TEXT="${QVX_WYCHEPROOF_TEXT}")
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_library(QVX_SODIUM_LIBRARY sodium REQUIRED)
  qvx_add_test(natives_eddsa_oracle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eddsa_oracle_test.cpp
               LIBS natives OpenSSL::Crypto ${QVX_SODIUM_LIBRARY})
endif()
# Through the real JVM under -Xcheck:jni (the Linux build hosts one).
if(TARGET java_jars)
  add_executable(natives_eddsa_jvm_test ${CMAKE_CURRENT_LIST_DIR}/eddsa_jvm_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/gcrypt_scalar_seam.cpp)
  target_link_libraries(natives_eddsa_jvm_test PRIVATE natives host GTest::gtest_main)
  # The seam sees every number the kit multiplies by.
  target_link_options(natives_eddsa_jvm_test PRIVATE -Wl,--wrap=gcry_mpi_ec_mul -Wl,--wrap=gcry_mpi_powm)
  target_compile_definitions(natives_eddsa_jvm_test PRIVATE QVX_JAVA_JARS="${QVX_JAVA_DIR}"
                             QVX_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
                             QVX_WYCHEPROOF_TEXT="${QVX_WYCHEPROOF_TEXT}")
  add_dependencies(natives_eddsa_jvm_test java_jars wycheproof_text)
  gtest_discover_tests(natives_eddsa_jvm_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "${QVX_JVM_TEST_ENVIRONMENT}"
                       FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method|JNI local refs")
endif()
