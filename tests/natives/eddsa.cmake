# The signature natives: the key kit (natively and under wine), independent oracles and the
# natives through the real JVM (Linux).
qvx_add_test(natives_eddsa_kit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eddsa_kit_test.cpp LIBS natives)
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_library(QVX_SODIUM_LIBRARY sodium REQUIRED)
  qvx_add_test(natives_eddsa_oracle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eddsa_oracle_test.cpp
               LIBS natives OpenSSL::Crypto ${QVX_SODIUM_LIBRARY})
endif()
