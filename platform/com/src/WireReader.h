// Reads the body of one frame. Reading past the end fails (and stays failed)
// instead of reading garbage, so that a truncated frame is refused as a whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Win32Types.h"

namespace qn {

class WireReader {
 public:
  // An offset beyond a short frame fails every read (and keeps the
  // unsigned arithmetic below from wrapping).
  WireReader(const std::vector<uint8_t>& body, size_t offset = 0)
      : m_body(body), m_pos(offset <= body.size() ? offset : body.size()), m_failed(offset > body.size()) {}

  bool Bytes(void* out, size_t size) {
    if (m_failed || size > m_body.size() - m_pos) {
      m_failed = true;
      if (size) std::memset(out, 0, size);
      return false;
    }
    if (size) std::memcpy(out, m_body.data() + m_pos, size);
    m_pos += size;
    return true;
  }
  template <typename T>
  T Get() {
    T value{};
    Bytes(&value, sizeof value);
    return value;
  }
  uint8_t U8() { return Get<uint8_t>(); }
  uint16_t U16() { return Get<uint16_t>(); }
  uint32_t U32() { return Get<uint32_t>(); }
  uint64_t U64() { return Get<uint64_t>(); }
  GUID Guid() { return Get<GUID>(); }

  // Whether `count` items of `size` bytes can still be in the frame: a count
  // read from the wire is checked before anything is allocated for it.
  bool Has(uint64_t count, size_t size) {
    if (!m_failed && (size == 0 || count <= (m_body.size() - m_pos) / size)) return true;
    m_failed = true;
    return false;
  }

  bool Failed() const { return m_failed; }
  bool AtEnd() const { return m_pos == m_body.size(); }
  size_t Position() const { return m_pos; }

 private:
  const std::vector<uint8_t>& m_body;
  size_t m_pos;
  bool m_failed;
};

}  // namespace qn
