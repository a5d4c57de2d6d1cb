#include "FindObject.h"

namespace qn {

bool FindObject::Next(WIN32_FIND_DATAW& out) {
  std::lock_guard lock(mutex_);
  if (next_ >= entries_.size()) return false;
  out = entries_[next_++];
  return true;
}

}  // namespace qn
