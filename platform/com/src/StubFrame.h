// The parameters of one incoming call, held for the stub: read from the
// request, handed to the object as addresses, their [out] values written to
// the reply, and everything freed afterwards.
#pragma once

#include <cstddef>
#include <vector>

#include "Marshaller.h"

namespace qn {

class StubFrame {
 public:
  StubFrame(Marshaller& marshaller, const typelib::MethodInfo& method);
  ~StubFrame();
  StubFrame(const StubFrame&) = delete;
  StubFrame& operator=(const StubFrame&) = delete;

  // RPC_X_NULL_REF_POINTER when a pointer or array that the description does
  // not mark [unique] or [ptr] arrives absent.
  HRESULT ReadInArgs(WireReader& r);
  void** Argv() { return m_argv.data(); }
  HRESULT WriteOutArgs(WireWriter& w);

 private:
  struct Slot {
    std::vector<std::max_align_t> storage;  // zeroed: the value, the pointee or the elements
    void* pointer = nullptr;                // what a pointer parameter passes (null when the caller passed null)
    uint32_t count = 0;                     // elements of an array
    bool read = false;                      // storage holds values to free
  };
  static void* Allocate(Slot& slot, size_t bytes);

  Marshaller& m_marshaller;
  const typelib::MethodInfo& m_method;
  std::vector<Slot> m_slots;
  std::vector<void*> m_argv;
};

}  // namespace qn
