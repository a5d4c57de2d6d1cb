#include "FindObject.h"

namespace qn {

bool FindObject::Next(WIN32_FIND_DATAW& out) {
  std::lock_guard lock(m_mutex);
  if (m_next >= m_entries.size()) return false;
  out = m_entries[m_next++];
  return true;
}

}  // namespace qn
