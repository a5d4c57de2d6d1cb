#include "FrameBufferPool.h"

#include "Immortal.h"

namespace qn {

FrameBufferPool& FrameBufferPool::Instance() { return ImmortalInstance<FrameBufferPool>(); }

std::vector<uint8_t> FrameBufferPool::Take(size_t size) {
  std::vector<uint8_t> buffer;
  if (size >= kBigBuffer) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
      if (it->capacity() >= size) {
        buffer.swap(*it);
        m_kept.erase(it);
        break;
      }
    }
  }
  buffer.clear();
  buffer.reserve(size);
  return buffer;
}

void FrameBufferPool::Give(std::vector<uint8_t>&& buffer) {
  const size_t capacity = buffer.capacity();
  if (capacity < kBigBuffer || capacity > kMaxKeptSize) return;
  std::vector<uint8_t> freed;  // a smaller one let go, outside the lock
  {
    std::lock_guard lock(m_mutex);
    if (m_kept.size() < kMaxKept) {
      m_kept.push_back(std::move(buffer));
      return;
    }
    for (auto& kept : m_kept) {
      if (kept.capacity() < capacity) {
        freed.swap(kept);
        kept = std::move(buffer);
        return;
      }
    }
  }
}

}  // namespace qn
