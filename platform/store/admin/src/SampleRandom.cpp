#include "SampleRandom.h"

namespace qn::store::admin {

// splitmix64: fast, well mixed, and defined here bit for bit.
uint64_t SampleRandom::Next() {
  uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t SampleRandom::Below(uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }

int64_t SampleRandom::Between(int64_t low, int64_t high) {
  if (high <= low) return low;
  return low + static_cast<int64_t>(Below(static_cast<uint64_t>(high - low) + 1));
}

}  // namespace qn::store::admin
