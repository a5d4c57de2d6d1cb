// Owning COM pointers for the runtime's own tables: a reference is released
// when the last holder lets go, wherever that happens, so a table can hand a
// pointer out under its lock and let the caller make COM calls outside it.
#pragma once

#include <memory>

#include "Unknwn.h"

namespace qn {

// Takes over one reference the caller already holds.
template <typename I>
std::shared_ptr<I> AdoptComRef(I* pointer) {
  return std::shared_ptr<I>(pointer, [](I* p) {
    if (p) p->Release();
  });
}

}  // namespace qn
