/*
 * Hands out the stored directory entries in order, under a mutex.
 */
#include "FindObject.h"

namespace qn {

bool FindObject::Next(WIN32_FIND_DATAW& out) {
  qn::MutexScope lock(m_mutex);
  if (m_next >= m_entries.size()) return false;
  out = m_entries[m_next++];
  return true;
}

}  // namespace qn
