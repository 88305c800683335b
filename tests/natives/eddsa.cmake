# The signature natives: the key kit (natively and under wine), independent oracles and the
# natives through the real JVM (Linux).
qvx_add_test(natives_eddsa_kit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eddsa_kit_test.cpp LIBS natives)
