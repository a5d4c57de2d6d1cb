#include "sqlite/LogBatchingVfs.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace qn::sqlite {
namespace {

constexpr int kFrameHeader = 24;  // a WAL frame's header; its page follows in a write of its own

// What SQLite allocates for an open file (szOsFile bytes): ours first, the
// default VFS's file after it.
struct File {
  sqlite3_file base{};  // first: SQLite sees a sqlite3_file
  sqlite3_file* real = nullptr;
  bool isLog = false;
  File* log = nullptr;       // a database file: its connection's log while open
  File* database = nullptr;  // a log: its database file
  std::vector<unsigned char> gathered;
  sqlite3_int64 gatheredAt = 0;
  bool afterCommitHeader = false;  // the last write was the header of a commit frame
};

constexpr size_t kRealAt =
    (sizeof(File) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

sqlite3_vfs* Default() {
  static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
  return vfs;
}

File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
const sqlite3_io_methods* Real(const File* f) { return f->real->pMethods; }

int Flush(File* f) {
  if (f->gathered.empty()) return SQLITE_OK;
  const int rc = Real(f)->xWrite(f->real, f->gathered.data(), static_cast<int>(f->gathered.size()), f->gatheredAt);
  // Failed or not, these frames are done with: SQLite writes a failed
  // transaction's frames again from where its log ended.
  f->gathered.clear();
  f->afterCommitHeader = false;
  return rc;
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int Close(sqlite3_file* file) {
  File* f = Of(file);
  int rc = Flush(f);
  if (f->database) f->database->log = nullptr;
  if (f->log) f->log->database = nullptr;
  const int closed = Real(f)->xClose(f->real);
  f->~File();
  return rc != SQLITE_OK ? rc : closed;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return Real(f)->xRead(f->real, buffer, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (!f->isLog) return Real(f)->xWrite(f->real, data, amount, offset);
  if (!f->gathered.empty() && (offset != f->gatheredAt + static_cast<sqlite3_int64>(f->gathered.size()) ||
                               f->gathered.size() + static_cast<size_t>(amount) > LogBatchingVfs::kMostGathered)) {
    if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  }
  if (f->gathered.empty()) f->gatheredAt = offset;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // A frame header's second word is the database's size after a commit, and 0 in any other frame.
  const bool endsCommit = f->afterCommitHeader;
  f->afterCommitHeader = amount == kFrameHeader && BigEndian32(bytes + 4) != 0;
  f->gathered.insert(f->gathered.end(), bytes, bytes + amount);
  if (endsCommit) return Flush(f);
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = Of(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return Real(f)->xTruncate(f->real, size);
}

int Sync(sqlite3_file* file, int flags) {
  File* f = Of(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return Real(f)->xSync(f->real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  File* f = Of(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return Real(f)->xFileSize(f->real, size);
}

int Lock(sqlite3_file* file, int level) { return Real(Of(file))->xLock(Of(file)->real, level); }
int Unlock(sqlite3_file* file, int level) { return Real(Of(file))->xUnlock(Of(file)->real, level); }
int CheckReservedLock(sqlite3_file* file, int* out) { return Real(Of(file))->xCheckReservedLock(Of(file)->real, out); }
int FileControl(sqlite3_file* file, int op, void* arg) { return Real(Of(file))->xFileControl(Of(file)->real, op, arg); }
int SectorSize(sqlite3_file* file) { return Real(Of(file))->xSectorSize(Of(file)->real); }
int DeviceCharacteristics(sqlite3_file* file) { return Real(Of(file))->xDeviceCharacteristics(Of(file)->real); }
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return Real(Of(file))->xShmMap(Of(file)->real, region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Real(Of(file))->xShmLock(Of(file)->real, offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
  File* f = Of(file);
  // SQLite publishes a commit in the shared index between two barriers; its
  // frames are out already (see Write), this only keeps it so should SQLite
  // ever write them otherwise. A failed write here shows at the log's next read.
  if (f->log) Flush(f->log);
  Real(f)->xShmBarrier(f->real);
}
int ShmUnmap(sqlite3_file* file, int deleteFlag) { return Real(Of(file))->xShmUnmap(Of(file)->real, deleteFlag); }
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  File* f = Of(file);
  if (Real(f)->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return Real(f)->xFetch(f->real, offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  File* f = Of(file);
  return Real(f)->iVersion < 3 ? SQLITE_OK : Real(f)->xUnfetch(f->real, offset, page);
}

const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = new (file) File();
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
  const int rc = Default()->xOpen(Default(), name, f->real, flags, outFlags);
  if (rc != SQLITE_OK || !f->real->pMethods) {
    // SQLite calls no xClose of ours then; the default VFS closed its own.
    f->~File();
    file->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  if ((flags & SQLITE_OPEN_WAL) && name) {
    f->isLog = true;
    f->database = Of(sqlite3_database_file_object(name));
    if (f->database->base.pMethods == &kMethods)
      f->database->log = f;
    else
      f->database = nullptr;
  }
  file->pMethods = &kMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) { return Default()->xDelete(Default(), name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return Default()->xAccess(Default(), name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return Default()->xFullPathname(Default(), name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return Default()->xDlOpen(Default(), name); }
void DlError(sqlite3_vfs*, int size, char* out) { Default()->xDlError(Default(), size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return Default()->xDlSym(Default(), handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { Default()->xDlClose(Default(), handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return Default()->xRandomness(Default(), size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return Default()->xSleep(Default(), microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return Default()->xCurrentTime(Default(), out); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return Default()->xGetLastError(Default(), size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return Default()->xCurrentTimeInt64(Default(), out); }

sqlite3_vfs MakeVfs() {
  sqlite3_vfs v{};
  v.iVersion = 2;
  v.szOsFile = static_cast<int>(kRealAt) + Default()->szOsFile;
  v.mxPathname = Default()->mxPathname;
  v.zName = "qn-log-batching";
  v.xOpen = Open;
  v.xDelete = Delete;
  v.xAccess = Access;
  v.xFullPathname = FullPathname;
  v.xDlOpen = DlOpen;
  v.xDlError = DlError;
  v.xDlSym = DlSym;
  v.xDlClose = DlClose;
  v.xRandomness = Randomness;
  v.xSleep = Sleep;
  v.xCurrentTime = CurrentTime;
  v.xGetLastError = GetLastError;
  v.xCurrentTimeInt64 = CurrentTimeInt64;
  return v;
}

}  // namespace

const char* LogBatchingVfs::Name() {
  // SQLite keeps the pointer: the VFS lives as long as the process.
  static sqlite3_vfs vfs = MakeVfs();
  static const int registered = sqlite3_vfs_register(&vfs, 0);
  return registered == SQLITE_OK ? vfs.zName : nullptr;
}

}  // namespace qn::sqlite
