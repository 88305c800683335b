// The Core natives' base64 against OpenSSL's on random data of many lengths (Linux).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "base/containers.h"
#include "natives/codecs.h"

namespace {

// Checks the base64 encoder against OpenSSL's one-shot output, then feeds OpenSSL's line-broken
// text to the decoder and expects the original bytes back.
TEST(CoreCodecsOpenSsl, EncodingMatchesAndDecodesOpenSslText) {
  std::mt19937 random(20261216);
  // Takes each length from 0 to 8, then grows by about an eighth: 8, 10, 12, 14.
  for (size_t n = 0; n < 700; n += 1 + n / 8) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = uint8_t(random());
    // One extra byte holds the NUL that EVP_EncodeBlock appends: n = 4 needs 8 + 1.
    std::vector<unsigned char> expected(4 * ((n + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(expected.data(), bytes.data(), int(n));
    adt::String text;
    natives::EncodeBase64(bytes.data(), n, text);
    ASSERT_EQ(std::string(text.Text(), size_t(text.Length())),
              std::string(reinterpret_cast<const char*>(expected.data()), size_t(length)))
        << n;

    // OpenSSL's streaming encoder breaks lines every 64 characters: the decoder skips them.
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    EVP_EncodeInit(ctx);
    std::vector<unsigned char> lines(2 * n + 80);
    int written = 0, tail = 0;
    // EVP_EncodeUpdate returns 0 for empty input, which would fail the assertion; written then
    // stays 0.
    if (n) {
      ASSERT_EQ(EVP_EncodeUpdate(ctx, lines.data(), &written, bytes.data(), int(n)), 1);
    }
    EVP_EncodeFinal(ctx, lines.data() + written, &tail);
    EVP_ENCODE_CTX_free(ctx);
    adt::LocalBuffer decoded;
    natives::DecodeBase64(reinterpret_cast<const char*>(lines.data()), uint64_t(written + tail), decoded);
    ASSERT_EQ(std::vector<uint8_t>(decoded.Data(), decoded.Data() + decoded.Size()), bytes) << n;
  }
}

}  // namespace
