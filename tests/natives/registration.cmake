# The list of registration tables the program hands to the host (every build).
qvx_add_test(natives_registration_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp LIBS natives)
