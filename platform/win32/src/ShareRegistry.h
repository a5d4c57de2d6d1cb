// The share modes of the files this process holds open, by file identity, so
// that conflicting opens, deletes and moves answer ERROR_SHARING_VIOLATION.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Win32Types.h"
#include "QnMutex.h"

namespace qn {

class ShareRegistry {
 public:
  static ShareRegistry& Instance();

  // Registers an open with its (generic-mapped) access and share mode; false,
  // registering nothing, when it conflicts with an open already held.
  bool Acquire(dev_t dev, ino_t ino, DWORD access, DWORD share, uint64_t& token);
  void Release(uint64_t token);
  // Whether the file may be deleted or renamed: every holder shares delete.
  bool CanDelete(dev_t dev, ino_t ino) const QN_REQUIRES(m_mutex);

  // Held across a check and the operation it guards (delete, rename).
  qn::Mutex& Mutex() QN_RETURN_CAPABILITY(m_mutex) { return m_mutex; }

 private:
  struct Holder {
    uint64_t token;
    DWORD access;
    DWORD share;
  };
  mutable qn::Mutex m_mutex;
  std::map<std::pair<dev_t, ino_t>, std::vector<Holder>> m_files QN_GUARDED_BY(m_mutex);
  std::map<uint64_t, std::pair<dev_t, ino_t>> m_tokens QN_GUARDED_BY(m_mutex);
  uint64_t m_next QN_GUARDED_BY(m_mutex) = 1;
};

// The specific rights behind GENERIC_READ/WRITE/EXECUTE/ALL.
DWORD MapGenericFileAccess(DWORD access);

}  // namespace qn
