# Core natives, hard links and the heap report.
# Codecs and the heap report without a JVM: both builds (the heap walk is Windows' under wine).
qvx_add_test(natives_core_codecs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_codecs_test.cpp LIBS natives)
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  qvx_add_test(natives_core_openssl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_openssl_test.cpp
               LIBS natives OpenSSL::Crypto)
endif()

# Through the real JVM (Linux): one case per process, -Xcheck:jni warnings fail the case.
# The natives' own sources are also built into a library that a test class loads with
# System.load, so the JVM binds the export-only natives by their exported names; it takes
# everything else from the test executable, which exports its symbols.
if(TARGET java_jars)
  add_library(qvx_core_exports SHARED ${CMAKE_SOURCE_DIR}/natives/core.cpp ${CMAKE_SOURCE_DIR}/natives/file_hard_link.cpp)
  target_include_directories(qvx_core_exports PRIVATE ${CMAKE_SOURCE_DIR}
                             $<TARGET_PROPERTY:agentlib,INTERFACE_INCLUDE_DIRECTORIES>)
  set_target_properties(qvx_core_exports PROPERTIES POSITION_INDEPENDENT_CODE ON)

  # natives_null_arguments_jvm_test calls every native of every registered class (the
  # export-only ones too) with null in each object argument.
  foreach(test core null_arguments)
    set(target natives_${test}_jvm_test)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${test}_jvm_test.cpp)
    target_link_libraries(${target} PRIVATE natives host GTest::gtest_main dl)
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
    target_compile_definitions(${target} PRIVATE QVX_JAVA_JARS="${QVX_JAVA_DIR}"
                               QVX_CORE_EXPORTS="$<TARGET_FILE:qvx_core_exports>")
    add_dependencies(${target} java_jars qvx_core_exports)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 120 ENVIRONMENT "${QVX_JVM_TEST_ENVIRONMENT}"
                         FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method|JNI local refs")
  endforeach()
endif()
