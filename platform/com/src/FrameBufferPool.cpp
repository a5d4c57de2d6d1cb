#include "FrameBufferPool.h"

#include <malloc.h>

#include "Immortal.h"

namespace qn {

FrameBufferPool& FrameBufferPool::Instance() { return ImmortalInstance<FrameBufferPool>(); }

FrameBufferPool::FrameBufferPool() {
  // Blocks above the kept size get their own mapping, given back when freed.
  // Left to itself the allocator raises that threshold after each such block
  // is freed, up to 32 MiB, and then keeps every big frame's storage in its
  // heaps after the frame has gone. Fixing it fixes the heaps' trim threshold
  // too, at 128 KiB, which would give back and fault in again the storage of
  // every call of a megabyte: the heaps keep a few frames' worth.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMaxKeptSize));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * kMaxKeptSize));
}

std::vector<uint8_t> FrameBufferPool::Take(size_t size) {
  std::vector<uint8_t> buffer;
  if (size >= kBigBuffer) {
    qn::MutexScope lock(m_mutex);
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
  if (capacity < kBigBuffer) return;
  if (capacity > kMaxKeptSize) {
    // A frame this big is rare: what its reading left in the heaps (the
    // smaller steps it grew through) goes back to the system with it.
    std::vector<uint8_t>().swap(buffer);
    malloc_trim(0);
    return;
  }
  std::vector<uint8_t> freed;  // a smaller one let go, outside the lock
  {
    qn::MutexScope lock(m_mutex);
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

size_t FrameBufferPool::KeptBytes() {
  qn::MutexScope lock(m_mutex);
  size_t bytes = 0;
  for (const auto& kept : m_kept) bytes += kept.capacity();
  return bytes;
}

}  // namespace qn
