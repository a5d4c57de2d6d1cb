#include "CQnRefCountTable.h"

#include <unordered_map>
#include <new>

#include "CMTLock.h"
#include "CMTLockScope.h"

namespace {

// The map first, then the lock that guards it. It is asked several times for
// every transaction a pass starts and ends, each time under the one lock: a
// hash table, not a tree.
struct RefCountState {
  std::unordered_map<const void*, LONG> RefCounts QN_GUARDED_BY(RefCountLock);
  CMTLock RefCountLock;
};

// Built on first use and never destroyed: pointers in statics of the deliverable
// may still release after its other statics are gone, and deliverables are never
// unloaded. Entries left at process exit are discarded without freeing.
RefCountState& State() {
  alignas(RefCountState) static unsigned char storage[sizeof(RefCountState)];
  static RefCountState* state = ::new (storage) RefCountState();
  return *state;
}

}  // namespace

void CQnRefCountTable::AddRef(const void* p) {
  RefCountState& s = State();
  CMTLockScope scope(s.RefCountLock);
  ++s.RefCounts[p];
}

bool CQnRefCountTable::Release(const void* p) {
  RefCountState& s = State();
  CMTLockScope scope(s.RefCountLock);
  auto it = s.RefCounts.find(p);
  if (it == s.RefCounts.end()) return false;
  if (--it->second > 0) return false;
  s.RefCounts.erase(it);
  return true;
}

bool CQnRefCountTable::ReleaseIfSole(const void* p) {
  RefCountState& s = State();
  CMTLockScope scope(s.RefCountLock);
  auto it = s.RefCounts.find(p);
  if (it == s.RefCounts.end() || it->second != 1) return false;
  s.RefCounts.erase(it);
  return true;
}

LONG CQnRefCountTable::GetCount(const void* p) {
  RefCountState& s = State();
  CMTLockScope scope(s.RefCountLock);
  auto it = s.RefCounts.find(p);
  return it == s.RefCounts.end() ? 0 : it->second;
}

size_t CQnRefCountTable::GetEntryCount() {
  RefCountState& s = State();
  CMTLockScope scope(s.RefCountLock);
  return s.RefCounts.size();
}
