# xxHash, used header-only (XXH_INLINE_ALL) from Debian's libxxhash-dev. The header is
# copied into the build tree so that a cross compiler sees that one header and nothing
# else of the build machine's /usr/include.
if(NOT TARGET qvx_xxhash)
  find_file(QVX_XXHASH_HEADER xxhash.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  configure_file(${QVX_XXHASH_HEADER} ${CMAKE_BINARY_DIR}/xxhash/xxhash.h COPYONLY)
  add_library(qvx_xxhash INTERFACE)
  target_include_directories(qvx_xxhash SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/xxhash)
  target_compile_definitions(qvx_xxhash INTERFACE XXH_INLINE_ALL)
endif()
