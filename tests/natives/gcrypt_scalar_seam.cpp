/*
 * Stands in for two libgcrypt functions at link time: each wrapper notes the multiplier or
 * exponent it was given, then calls the real function with the same arguments, so the results stay
 * the library's own.
 */
#include "tests/natives/gcrypt_scalar_seam.h"

#include <gcrypt.h>

namespace scalar_seam {

std::vector<Use>& Uses() {
  static std::vector<Use> uses;
  return uses;
}

namespace {

void Record(bool pointMultiple, gcry_mpi_t m) {
  unsigned char* buf = nullptr;
  size_t n = 0;
  std::string value;
  // Zero skips the printing and is kept as an empty string.
  if (gcry_mpi_cmp_ui(m, 0) != 0 && gcry_mpi_aprint(GCRYMPI_FMT_USG, &buf, &n, m) == 0)
    value.assign(reinterpret_cast<const char*>(buf), n);
  gcry_free(buf);
  Uses().push_back({pointMultiple, value, gcry_mpi_get_flag(m, GCRYMPI_FLAG_SECURE) != 0});
}

}  // namespace

}  // namespace scalar_seam

extern "C" {

void __real_gcry_mpi_ec_mul(gcry_mpi_point_t w, gcry_mpi_t n, gcry_mpi_point_t u, gcry_ctx_t ctx);
void __real_gcry_mpi_powm(gcry_mpi_t w, gcry_mpi_t b, gcry_mpi_t e, gcry_mpi_t m);

void __wrap_gcry_mpi_ec_mul(gcry_mpi_point_t w, gcry_mpi_t n, gcry_mpi_point_t u, gcry_ctx_t ctx) {
  scalar_seam::Record(true, n);
  __real_gcry_mpi_ec_mul(w, n, u, ctx);
}

void __wrap_gcry_mpi_powm(gcry_mpi_t w, gcry_mpi_t b, gcry_mpi_t e, gcry_mpi_t m) {
  // Recorded before the real call, which overwrites e when a caller passes the same number as w.
  scalar_seam::Record(false, e);
  __real_gcry_mpi_powm(w, b, e, m);
}

}  // extern "C"
