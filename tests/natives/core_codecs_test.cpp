// Base64 and CRC-64 of the Core natives, and the heap report, without a JVM (both builds).
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "base/containers.h"
#include "base/exceptions.h"
#include "natives/codecs.h"
#include "natives/heap_report.h"

namespace {

std::string Encode(const std::string& bytes) {
  adt::String out;
  natives::EncodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  return std::string(out.Text(), size_t(out.Length()));
}

std::string Decode(const std::string& text) {
  adt::LocalBuffer out;
  natives::DecodeBase64(text.data(), text.size(), out);
  return std::string(reinterpret_cast<const char*>(out.Data()), size_t(out.Size()));
}

uint64_t Crc(const std::string& bytes) {
  return natives::Crc64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// RFC 4648, section 10.
TEST(CoreCodecs, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(Encode(v.plain), v.encoded) << v.plain;
    EXPECT_EQ(Decode(v.encoded), v.plain) << v.encoded;
  }
}

TEST(CoreCodecs, DecoderSkipsEveryForeignByte) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"QQ", "A"},
      {"QQ==", "A"},
      {"Q", ""},
      {" Q =\r\n Q ==", "A"},
      {"QUJD", "ABC"},
      {"QQ==QQ==", std::string("\x41\x04\x10", 3)},  // one bit stream across the fill
      {"Q-U_J.D", "ABC"},
      {"====", ""},
      {"QUI", "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

TEST(CoreCodecs, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(254), size_t(255), size_t(256)}) {
    const std::string part = all.substr(0, n);
    const std::string text = Encode(part);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(Decode(text), part) << n;
  }
}

// The direct encoder and the decoder of clean texts (vector loops over long runs) give what the
// byte loops give; a clean decode refuses a text with any byte outside the alphabet before the
// fill, and DecodeBase64 then skips it.
TEST(CoreCodecs, DirectLoopsMatchTheByteLoops) {
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes += char(i * 131 + i / 7);
  for (size_t n = 0; n <= bytes.size(); n += (n < 100 ? 1 : 37)) {
    const std::string part = bytes.substr(0, n);
    const std::string text = Encode(part);
    std::string direct((n + 2) / 3 * 4, '?');
    ASSERT_EQ(natives::EncodeBase64Into(reinterpret_cast<const uint8_t*>(part.data()), n, direct.data()), direct.size());
    EXPECT_EQ(direct, text) << n;
    for (const std::string& t : {text, text.substr(0, text.size() - (n % 3 ? 1 : 0)), n % 3 ? text : text + "A"}) {
      const size_t size = natives::CleanBase64Size(t.size(), t.size() > 1 ? t[t.size() - 2] : 0, t.empty() ? 0 : t.back());
      std::string out(size, '\0');
      ASSERT_TRUE(natives::DecodeCleanBase64(t.data(), t.size(), reinterpret_cast<uint8_t*>(out.data()))) << n;
      EXPECT_EQ(out, Decode(t)) << n;
    }
    if (text.size() < 2) continue;
    for (char foreign : {'\n', '=', '\x80', '\0', '-'}) {
      std::string dirty = text;
      dirty[(n * 7) % (dirty.size() - 2)] = foreign;
      std::string out(natives::CleanBase64Size(dirty.size(), dirty[dirty.size() - 2], dirty.back()) + 32, '\0');
      EXPECT_FALSE(natives::DecodeCleanBase64(dirty.data(), dirty.size(), reinterpret_cast<uint8_t*>(out.data())))
          << n << " " << int(foreign);
    }
  }
}

// The decoder reserves its room once and grows no further, even from a lent buffer.
TEST(CoreCodecs, DecoderReservesItsRoomOnce) {
  std::string text(4000, 'A');
  adt::LocalBuffer out;
  natives::DecodeBase64(text.data(), text.size(), out);
  EXPECT_EQ(out.Size(), 3000u);
  EXPECT_EQ(out.Capacity(), 3000u);
  natives::DecodeBase64("QQ", 2, out);  // emptied first
  EXPECT_EQ(out.Size(), 1u);
}

TEST(CoreCodecs, Crc64CheckValues) {
  EXPECT_EQ(Crc("123456789"), 0x62EC59E3F1A4F00Aull);
  EXPECT_EQ(Crc("a"), 0xCE73F427ACC0A99Aull);
  EXPECT_EQ(Crc(""), 0u);
  EXPECT_NE(Crc(std::string(1, '\0')), 0u);
}

// "heaps:", then per heap a line break, two blanks and "<i>: [CRT, ]<kind>, used=<n>K / <n>";
// the C run time's heap is marked exactly once.
TEST(CoreHeapReport, FormatListsTheCrtHeapOnce) {
  adt::StringBuilder out;
  natives::AppendHeapReport(out);
  const std::string text(out.Data(), size_t(out.Length()));
  ASSERT_EQ(text.rfind("heaps:", 0), 0u) << text;
  const std::regex line(R"(\n  (\d+): (CRT, )?(standard|look-asides|low-fragmentation|\?\d+), used=\d+K / \d+)");
  std::string rest = text.substr(6);
  int index = 0, crt = 0;
  std::smatch m;
  while (!rest.empty()) {
    ASSERT_TRUE(std::regex_search(rest, m, line, std::regex_constants::match_continuous)) << text;
    EXPECT_EQ(std::stoi(m[1].str()), index++);
    if (m[2].matched) ++crt;
    rest = m.suffix();
  }
  EXPECT_GE(index, 1);
  EXPECT_EQ(crt, 1) << text;
}

}  // namespace
