// Big frame buffers kept for the next big call. Memory that a process has
// just freed and asks for again costs page faults on every call that carries
// megabytes; a few buffers that stay mapped avoid them. Bigger ones go back
// to the system as soon as their frame is done with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Immortal.h"
#include "QnMutex.h"

namespace qn {

class FrameBufferPool {
 public:
  // Buffers smaller than this are not kept.
  static constexpr size_t kBigBuffer = 64 * 1024;
  // At most this many buffers of at most this size are kept (memory held for good).
  static constexpr size_t kMaxKept = 4;
  static constexpr size_t kMaxKeptSize = 4 << 20;

  static FrameBufferPool& Instance();

  // An empty buffer with room for `size` bytes, a kept one when one is big enough.
  std::vector<uint8_t> Take(size_t size);
  // Keeps a big buffer for later; others are freed.
  void Give(std::vector<uint8_t>&& buffer);
  // The bytes of the buffers kept.
  size_t KeptBytes();

 private:
  friend class Immortal<FrameBufferPool>;
  FrameBufferPool();

  qn::Mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_kept QN_GUARDED_BY(m_mutex);
};

}  // namespace qn
