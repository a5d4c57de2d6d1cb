// Builds one frame of the remoting protocol: little-endian fixed-size fields
// behind a length prefix that Finish() fills in.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "FrameBufferPool.h"
#include "Win32Types.h"

namespace qn {

class WireWriter {
 public:
  WireWriter() : bytes_(4, 0) {}
  ~WireWriter() { FrameBufferPool::Instance().Give(std::move(bytes_)); }
  WireWriter(WireWriter&&) = default;
  WireWriter& operator=(WireWriter&&) = default;

  void Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  template <typename T>
  void Put(T value) {
    Bytes(&value, sizeof value);
  }
  void U8(uint8_t v) { Put(v); }
  void U16(uint16_t v) { Put(v); }
  void U32(uint32_t v) { Put(v); }
  void U64(uint64_t v) { Put(v); }
  void Guid(const GUID& g) { Bytes(&g, sizeof g); }

  size_t Size() const { return bytes_.size(); }
  // Room for `more` bytes, so that a big value is copied in once.
  void Reserve(size_t more) {
    const size_t size = bytes_.size() + more;
    if (size <= bytes_.capacity()) return;
    std::vector<uint8_t> bigger = FrameBufferPool::Instance().Take(size);
    bigger.assign(bytes_.begin(), bytes_.end());
    bytes_.swap(bigger);
    FrameBufferPool::Instance().Give(std::move(bigger));
  }
  // Drops what was written from `size` on (a value that could not be written whole).
  void Truncate(size_t size) { bytes_.resize(size); }
  // Overwrites a field written earlier (call ids are known only when sent).
  template <typename T>
  void PatchAt(size_t offset, T value) {
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
  }

  // The frame with its length prefix (the body's size).
  const std::vector<uint8_t>& Finish() {
    PatchAt<uint32_t>(0, static_cast<uint32_t>(bytes_.size() - 4));
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace qn
