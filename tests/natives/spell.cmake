# The spell checker: the dictionary set with small dictionaries (natively and under wine), the
# real Debian dictionaries against Hunspell itself, and the natives through a real JVM.
qvx_add_test(natives_spell_set_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spell_set_test.cpp LIBS natives)
