// A VFS over the system's default one that hands a connection's writes to
// its write-ahead log to the file in one write per commit instead of two per
// page (a frame's header, then its page). On a virtual machine each write is
// a costly system call, and a writer makes them while it holds the file's
// write lock, which every other writer waits for.
//
// What stays as it was:
// - other connections and processes never see a commit before its frames
//   are in the file: the gathered writes go out with the commit frame's page,
//   before SQLite publishes the commit in the shared index (and, should a
//   write ever reach the index first, at its memory barrier);
// - a failed write fails the commit it belongs to, as before;
// - what a `kill -9` can leave: the frames of a commit reach the file in one
//   write or not at all, and a commit without its frames was never published;
// - syncs, locks, reads and the database file itself are the default VFS's.
// At most kMostGathered bytes go in one write, so a large transaction writes
// in pieces of that size: the default VFS writes at most 128 KiB less a byte
// in one call, and reports a longer write as a full disk.
#pragma once

#include <cstddef>

namespace qn::sqlite {

class LogBatchingVfs {
 public:
  static constexpr size_t kMostGathered = size_t{64} << 10;

  // The name to open a connection with; the VFS is registered the first time.
  static const char* Name();
};

}  // namespace qn::sqlite
