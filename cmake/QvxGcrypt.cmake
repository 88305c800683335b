# libgcrypt and libgpg-error from Debian's packages: libgcrypt20-dev for the Linux build,
# libgcrypt-mingw-w64-dev (static archives) for the Windows build. Target: qvx_gcrypt.
if(NOT TARGET qvx_gcrypt)
  find_path(QVX_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  if(WIN32)
    # One self-contained executable: the static archives, not the DLLs.
    find_library(QVX_GCRYPT_LIBRARY NAMES libgcrypt.a REQUIRED)
    find_library(QVX_GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
  else()
    find_library(QVX_GCRYPT_LIBRARY NAMES gcrypt REQUIRED)
    find_library(QVX_GPG_ERROR_LIBRARY NAMES gpg-error REQUIRED)
  endif()
  add_library(qvx_gcrypt INTERFACE)
  target_include_directories(qvx_gcrypt SYSTEM INTERFACE ${QVX_GCRYPT_INCLUDE})
  target_link_libraries(qvx_gcrypt INTERFACE ${QVX_GCRYPT_LIBRARY} ${QVX_GPG_ERROR_LIBRARY})
  if(WIN32)
    target_link_libraries(qvx_gcrypt INTERFACE ws2_32)
  endif()
endif()
