// The objects of this process that other processes hold, by object id. Each
// connection's references are counted apart, so that a connection that dies
// gives back exactly what its peer held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ComRef.h"
#include "Immortal.h"
#include "QnMutex.h"

namespace qn {

class Connection;
class StaApartment;

class ExportTable {
 public:
  static ExportTable& Instance();

  // The object id of `identity` (its IUnknown), counting one more reference
  // held by `connection`. An object exported for the first time belongs to
  // `apartment` (null: the multithreaded apartment). 0 once the connection
  // has ended: its references were dropped with it, and one counted after
  // that would keep the object for a peer that is gone.
  uint64_t Export(IUnknown* identity, const Connection& connection, const std::shared_ptr<StaApartment>& apartment);

  // The single-threaded apartment an object belongs to, while it exists.
  std::shared_ptr<StaApartment> ApartmentOf(uint64_t objectId);

  // The object, when connection `connectionId` holds a reference to it.
  std::shared_ptr<IUnknown> Find(uint64_t objectId, uint64_t connectionId);

  // False when the connection holds fewer references than it gives back.
  bool Release(uint64_t objectId, uint64_t connectionId, uint32_t count);

  // Gives back every reference the connection held (its peer is gone). The
  // connection is no longer alive when it is called.
  void DropConnection(uint64_t connectionId);

  // How many objects some connection holds (for diagnostics and tests).
  size_t ExportedCount();

  // Releases read from a peer are run on the pool, after the reader has gone
  // on: a count taken once `WaitForQueuedReleases` is true includes every
  // release read before it was called (for tests). False when `bound` passed.
  void ReleasesQueued();
  void QueuedReleasesRun();
  bool WaitForQueuedReleases(std::chrono::milliseconds bound);

 private:
  friend class Immortal<ExportTable>;
  ExportTable() = default;

  struct Entry {
    std::shared_ptr<IUnknown> object;
    std::weak_ptr<StaApartment> apartment;
    std::map<uint64_t, uint64_t> refsByConnection;
  };

  qn::Mutex m_mutex;
  uint64_t m_nextId QN_GUARDED_BY(m_mutex) = 1;
  std::unordered_map<uint64_t, Entry> m_entries QN_GUARDED_BY(m_mutex);
  std::unordered_map<IUnknown*, uint64_t> m_idsByIdentity QN_GUARDED_BY(m_mutex);
  size_t m_queuedReleases QN_GUARDED_BY(m_mutex) = 0;
  std::condition_variable m_queuedReleasesRun;
};

}  // namespace qn
