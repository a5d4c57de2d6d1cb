// A directory search of FindFirstFileW: the matching entries, taken at once.
#pragma once

#include <mutex>
#include <vector>

#include "DirectoryApi.h"
#include "KernelObject.h"
#include "QnMutex.h"

namespace qn {

class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<WIN32_FIND_DATAW> entries) : m_entries(std::move(entries)) {}
  // The next entry; false at the end.
  bool Next(WIN32_FIND_DATAW& out);

 private:
  qn::Mutex m_mutex;
  std::vector<WIN32_FIND_DATAW> m_entries QN_GUARDED_BY(m_mutex);
  size_t m_next QN_GUARDED_BY(m_mutex) = 0;
};

}  // namespace qn
