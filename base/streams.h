// Byte streams: the tagged reader reads any InputStream, the log writes any OutputStream.
#pragma once
#include <cstdint>

namespace adt {

// One piece of a gathered write.
struct part {
  uint32_t length;
  const void* data;
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Up to n bytes; 0 at the end.
  virtual int32_t Read(void* buffer, int32_t n) = 0;
  virtual uint32_t Available() { return 0; }
  // Reads and discards through a 1024-byte buffer until n bytes are skipped or the end.
  virtual void Skip(uint32_t n);
};

class SeekableInputStream : public InputStream {
 public:
  virtual int64_t Size() = 0;
  virtual void Seek(uint64_t position) = 0;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void Write(const void* buffer, int32_t n) = 0;
  // Write of each part in order.
  virtual void WriteParts(const part* parts, int32_t count);
  virtual void Flush() {}
};

class SeekableOutputStream : public OutputStream {
 public:
  virtual int64_t Size() = 0;
  virtual void Seek(uint64_t position) = 0;
};

}  // namespace adt
