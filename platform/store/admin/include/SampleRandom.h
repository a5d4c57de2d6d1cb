// A small pseudo-random source whose sequence is fixed by its seed on every
// platform and compiler (the standard distributions are not), so that a
// sample generated twice with one seed is the same sample.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qn::store::admin {

class SampleRandom {
 public:
  explicit SampleRandom(uint64_t seed) : m_state(seed) {}

  uint64_t Next();
  // A number in [0, bound); 0 for a bound of 0.
  uint64_t Below(uint64_t bound);
  // A number in [low, high].
  int64_t Between(int64_t low, int64_t high);
  // True with the given chance in percent.
  bool Percent(unsigned chance) { return Below(100) < chance; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }

 private:
  uint64_t m_state;
};

}  // namespace qn::store::admin
