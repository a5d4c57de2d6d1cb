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
  WireWriter() : m_bytes(4, 0) {}
  ~WireWriter() { FrameBufferPool::Instance().Give(std::move(m_bytes)); }
  WireWriter(WireWriter&&) = default;
  WireWriter& operator=(WireWriter&&) = default;

  void Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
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

  size_t Size() const { return m_bytes.size(); }
  // Room for `more` bytes, so that a big value is copied in once.
  void Reserve(size_t more) {
    const size_t size = m_bytes.size() + more;
    if (size <= m_bytes.capacity()) return;
    std::vector<uint8_t> bigger = FrameBufferPool::Instance().Take(size);
    bigger.assign(m_bytes.begin(), m_bytes.end());
    m_bytes.swap(bigger);
    FrameBufferPool::Instance().Give(std::move(bigger));
  }
  // Drops what was written from `size` on (a value that could not be written whole).
  void Truncate(size_t size) { m_bytes.resize(size); }
  // Overwrites a field written earlier (call ids are known only when sent).
  template <typename T>
  void PatchAt(size_t offset, T value) {
    std::memcpy(m_bytes.data() + offset, &value, sizeof value);
  }

  // The frame with its length prefix (the body's size).
  const std::vector<uint8_t>& Finish() {
    PatchAt<uint32_t>(0, static_cast<uint32_t>(m_bytes.size() - 4));
    return m_bytes;
  }

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace qn
