// What the key kit hands libgcrypt to multiply by: the scalar of every gcry_mpi_ec_mul and the
// exponent of every gcry_mpi_powm, with whether libgcrypt treats the number as secret (it takes
// its constant-time ladder for such a scalar). A test program links gcrypt_scalar_seam.cpp with
// the linker's --wrap of both functions.
#pragma once
#include <string>
#include <vector>

namespace scalar_seam {

struct Use {
  bool pointMultiple;  // gcry_mpi_ec_mul's scalar; else gcry_mpi_powm's exponent
  std::string value;   // unsigned big-endian bytes, empty for zero
  bool secret;
};

// Every use since the last clear, in order.
std::vector<Use>& Uses();

}  // namespace scalar_seam
