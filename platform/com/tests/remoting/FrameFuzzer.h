// Fuzzing a server with frames built from the proxies' own encodings of real
// calls (the marshaller and the generated descriptions): flipped bytes, cut
// frames, wrong lengths, wrong ids, pointers or arrays absent, huge counts
// and random frames, in rounds of a few frames on a new raw connection each.
//
// Each run takes a fresh seed, printed with the command that repeats it;
// QN_REMOTING_FUZZ_SEED=S repeats seed S and QN_REMOTING_FUZZ_ROUNDS=N runs
// N rounds. A round after which the server is not well reports the seed, the
// round and the round's frames in hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Com.h"

namespace rt {

// One call as a proxy encodes its values, and the same call with each of its
// pointers or arrays absent in turn (the counts kept).
struct FuzzCall {
  IID iid;
  uint16_t slot;
  size_t target;  // which of the round's objects it is made on
  std::vector<uint8_t> values;
  std::vector<std::vector<uint8_t>> absent;
};

class FrameFuzzer {
 public:
  // The vtable slot of a described method of `iid` (invokeKind: the
  // typelib's kInvokeFunc, kInvokePropertyGet ...).
  static uint16_t Slot(REFIID iid, const char* name, uint8_t invokeKind);
  // `argv` as a proxy hands the marshaller its arguments.
  static FuzzCall Encode(REFIID iid, uint16_t slot, std::vector<void*> argv, size_t target = 0);

  // Frames that call one of `forbiddenSlots`, or IDispatch::Invoke with one of
  // `forbiddenDispIds`, on any interface, are never sent: they end the server
  // or take what the rounds need.
  FrameFuzzer(std::vector<FuzzCall> calls, std::vector<uint16_t> forbiddenSlots, std::vector<int32_t> forbiddenDispIds);

  // Runs the rounds: `open` connects and fills the round's object ids (one a
  // target; answers the descriptor, -1 on failure), the frames go, the
  // connection closes, and `healthy` must then hold.
  void Run(int rounds, const std::function<int(std::vector<uint64_t>&)>& open,
           const std::function<::testing::AssertionResult()>& healthy);

 private:
  std::vector<uint8_t> Next(const std::vector<uint64_t>& objects);
  std::vector<uint8_t> Make(const std::vector<uint64_t>& objects);
  bool Allowed(const std::vector<uint8_t>& frame) const;
  uint32_t Below(uint32_t n);

  std::mt19937 m_random;
  std::vector<FuzzCall> m_calls;
  std::vector<uint16_t> m_forbiddenSlots;
  std::vector<int32_t> m_forbiddenDispIds;
};

}  // namespace rt
