// Arbitrary bytes through every tagged reader. The first byte picks how the stream reader's
// source splits its data; the rest is the stream. Each item is read as int, double, text,
// nested stream or left for NextTag to skip, by its tag and depth. The three readers must
// tell the same story; the only exception allowed out of a reader is TaggedReaderException.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/exceptions.h"
#include "base/tagged.h"

namespace {

// An in-memory input stream that delivers its bytes in chunks of a few odd sizes.
class ChunkedInput : public adt::InputStream {
 public:
  ChunkedInput(const uint8_t* data, size_t n, uint8_t control) : data_(data), n_(n), control_(control) {}
  int32_t Read(void* buffer, int32_t n) override {
    static const size_t kSizes[] = {1, 2, 3, 5, 7, 13, 4095, 4097};
    size_t chunk = kSizes[(control_ + reads_++ * ((control_ >> 3) | 1)) % 8];
    if (chunk > size_t(n)) chunk = size_t(n);
    if (chunk > n_ - pos_) chunk = n_ - pos_;
    std::memcpy(buffer, data_ + pos_, chunk);
    pos_ += chunk;
    return int32_t(chunk);
  }

 private:
  const uint8_t* data_;
  size_t n_;
  uint8_t control_;
  size_t pos_ = 0;
  uint32_t reads_ = 0;
};

constexpr int kMaxDepth = 6;

void Trace(adt::TaggedReader& r, int depth, std::string& out) {
  try {
    while (uint8_t tag = r.NextTag()) {
      out += 'T';
      out += char(tag);
      const uint32_t itemSize = r.Size();
      out.append(reinterpret_cast<const char*>(&itemSize), sizeof itemSize);
      if (tag == adt::kNestedTag && depth < kMaxDepth) {
        auto inner = std::make_unique<adt::MemoryTaggedReader>(r);
        out += '{';
        Trace(*inner, depth + 1, out);
        out += '}';
        continue;
      }
      switch ((tag + depth) % 5) {
        case 0: {
          const int32_t v = r.ReadInt();
          out.append(reinterpret_cast<const char*>(&v), sizeof v);
          break;
        }
        case 1: {
          const double d = r.ReadDouble();
          out.append(reinterpret_cast<const char*>(&d), sizeof d);
          break;
        }
        case 2: {
          adt::String s;
          r.ReadString(s);
          out += 'S';
          out.append(s.Text(), size_t(s.Length()));
          break;
        }
        case 3:
          r.SkipValue();
          break;
        default:
          break;  // skipped by the next NextTag
      }
    }
    out += "<end>";
  } catch (const adt::TaggedReaderException& e) {
    out += "<error:";
    out += e.what();
    out += '>';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const uint8_t* body = data + 1;
  const size_t n = size - 1;

  std::string fromBuffer;
  {
    adt::TaggedBufferReader r(body, n);
    Trace(r, 0, fromBuffer);
  }

  std::string fromStream;
  {
    ChunkedInput input(body, n, control);
    auto r = std::make_unique<adt::StreamTaggedReader>(input);
    Trace(*r, 0, fromStream);
  }

  std::string fromNested;
  {
    adt::MemoryTaggedWriter w;
    w.WriteBytes(adt::kNestedTag, body, n);
    adt::TaggedBufferReader outer(w.Data(), w.Size());
    if (outer.NextTag() != adt::kNestedTag) std::abort();
    auto r = std::make_unique<adt::MemoryTaggedReader>(outer);
    Trace(*r, 0, fromNested);
    if (outer.NextTag() != 0) std::abort();
  }

  if (fromBuffer != fromStream || fromBuffer != fromNested) std::abort();
  return 0;
}
