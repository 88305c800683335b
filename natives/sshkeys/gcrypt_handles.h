// Owners of libgcrypt's objects inside the kit, and the kit's reading of its error codes.
#pragma once
#include <gcrypt.h>

#include "natives/sshkeys/wire.h"

namespace sshkeys {

template <typename T, void (*Release)(T)>
struct Owned {
  Owned() = default;
  explicit Owned(T value) : p(value) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p) Release(p);
  }
  T p = nullptr;
};

using Mpi = Owned<gcry_mpi_t, gcry_mpi_release>;  // libgcrypt wipes the limbs it frees
using Sexp = Owned<gcry_sexp_t, gcry_sexp_release>;
using Point = Owned<gcry_mpi_point_t, gcry_mpi_point_release>;
using EcContext = Owned<gcry_ctx_t, gcry_ctx_release>;

// True when err is no error; running out of memory leaves through CryptoKitOutOfMemory.
bool Ok(gcry_error_t err);
// Never null: a zero number, a number from its unsigned big-endian bytes, a new point.
gcry_mpi_t NewMpi();
gcry_mpi_t MpiFromBytes(ByteView unsignedBigEndian);
gcry_mpi_point_t NewPoint();
// Marks a number secret, as libgcrypt reads the mark: it multiplies a point by such a number in
// constant time (its double-and-add-always ladder) and keeps it in its secure allocations. Every
// multiplication by a private scalar or exponent takes one.
void MakeSecret(Mpi& m);

}  // namespace sshkeys
