#include "FrameBufferPool.h"

#include "Immortal.h"

namespace qn {

FrameBufferPool& FrameBufferPool::Instance() { return Immortal<FrameBufferPool>(); }

std::vector<uint8_t> FrameBufferPool::Take(size_t size) {
  std::vector<uint8_t> buffer;
  if (size >= kBigBuffer) {
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->capacity() >= size) {
        buffer.swap(*it);
        kept_.erase(it);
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
    std::lock_guard lock(mutex_);
    if (kept_.size() < kMaxKept) {
      kept_.push_back(std::move(buffer));
      return;
    }
    for (auto& kept : kept_) {
      if (kept.capacity() < capacity) {
        freed.swap(kept);
        kept = std::move(buffer);
        return;
      }
    }
  }
}

}  // namespace qn
