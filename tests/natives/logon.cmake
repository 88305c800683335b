# The integrated logon: the token exchange with a scripted security package (every build), the
# real package against a realm of the test's own (POSIX: a KDC, SPNEGO clients), and the natives
# through the real JVM.
qvx_add_test(logon_exchange_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logon_exchange_test.cpp LIBS natives)
if(NOT WIN32)
  qvx_add_test(logon_realm_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logon_realm_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/logon_realm.cpp LIBS natives)
endif()
