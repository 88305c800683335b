# Hunspell as the target qvx_hunspell: Debian's libhunspell-dev on Linux; for Windows a static
# library cross-built from Debian's source package by tools/hunspell-mingw (run here, once per
# build tree; its first run fetches the source package).
include_guard(GLOBAL)
if(WIN32)
  set(QVX_HUNSPELL_PREFIX ${CMAKE_BINARY_DIR}/_deps/hunspell)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/hunspell-mingw ${QVX_HUNSPELL_PREFIX}
                  RESULT_VARIABLE hunspell_rc)
  if(NOT hunspell_rc EQUAL 0)
    message(FATAL_ERROR "tools/hunspell-mingw failed (${hunspell_rc})")
  endif()
  add_library(qvx_hunspell STATIC IMPORTED GLOBAL)
  set_target_properties(qvx_hunspell PROPERTIES
    IMPORTED_LOCATION ${QVX_HUNSPELL_PREFIX}/lib/libhunspell.a
    INTERFACE_INCLUDE_DIRECTORIES ${QVX_HUNSPELL_PREFIX}/include/hunspell
    INTERFACE_COMPILE_DEFINITIONS HUNSPELL_STATIC)
else()
  find_path(HUNSPELL_INCLUDE_DIR hunspell.hxx PATH_SUFFIXES hunspell REQUIRED)
  find_library(HUNSPELL_LIBRARY NAMES hunspell-1.7 hunspell REQUIRED)
  add_library(qvx_hunspell UNKNOWN IMPORTED GLOBAL)
  set_target_properties(qvx_hunspell PROPERTIES
    IMPORTED_LOCATION ${HUNSPELL_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${HUNSPELL_INCLUDE_DIR})
endif()
