# The spell checker: the dictionary set with small dictionaries (natively and under wine), the
# real Debian dictionaries against Hunspell itself, and the natives through a real JVM.
qvx_add_test(natives_spell_set_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spell_set_test.cpp LIBS natives)
if(NOT WIN32)
  qvx_add_test(natives_spell_hunspell_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spell_hunspell_test.cpp LIBS natives qvx_hunspell)
endif()
# Through a real JVM: each case creates the process's one JVM; -Xcheck:jni reports count as failures.
if(TARGET java_jars)
  add_executable(natives_spell_jvm_test ${CMAKE_CURRENT_LIST_DIR}/spell_jvm_test.cpp)
  target_link_libraries(natives_spell_jvm_test PRIVATE natives host qvx_hunspell GTest::gtest_main)
  target_compile_definitions(natives_spell_jvm_test PRIVATE QVX_JAVA_JARS="${QVX_JAVA_DIR}")
  add_dependencies(natives_spell_jvm_test java_jars)
  gtest_discover_tests(natives_spell_jvm_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "${QVX_JVM_TEST_ENVIRONMENT}"
                       FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method|JNI local refs")
endif()
