// A directory search of FindFirstFileW: the matching entries, taken at once.
#pragma once

#include <mutex>
#include <vector>

#include "DirectoryApi.h"
#include "KernelObject.h"

namespace qn {

class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<WIN32_FIND_DATAW> entries) : entries_(std::move(entries)) {}
  // The next entry; false at the end.
  bool Next(WIN32_FIND_DATAW& out);

 private:
  std::mutex mutex_;
  std::vector<WIN32_FIND_DATAW> entries_;
  size_t next_ = 0;
};

}  // namespace qn
