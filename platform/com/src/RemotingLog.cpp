#include "RemotingLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "Immortal.h"
#include "LocalServerLog.h"
#include "MachineRoot.h"
#include "OwnFolder.h"
#include "QnMutex.h"

namespace qn {

namespace {

using Clock = std::chrono::steady_clock;

// Readable by every local user, written by the server's own only, whatever
// the umask.
constexpr mode_t kLogMode = 0644;

// The refusals of one cause since its last line.
struct Refusals {
  Clock::time_point lineWritten;
  size_t counted = 0;
};

// The log stays open, so that a process out of file descriptors can still say
// so; it is opened anew when the machine root changes (tests) and when
// another process has rotated it.
struct LogFile {
  qn::Mutex mutex;
  std::filesystem::path path QN_GUARDED_BY(mutex);
  int fd QN_GUARDED_BY(mutex) = -1;
  std::map<std::string, Refusals, std::less<>> refusals QN_GUARDED_BY(mutex);
};

std::string Line(std::string_view message) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + " pid " +
         std::to_string(getpid()) + ": " + std::string(message) + "\n";
}

// Opens the log at `path`: one of this user's, not writable by others and no
// link (one found otherwise, which only a folder others could write lets in,
// is put aside).
int OpenLog(const std::filesystem::path& path) {
  if (!MakeOwnFolder(path.parent_path())) return -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kLogMode);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
      if ((st.st_mode & 07777) != kLogMode) fchmod(fd, kLogMode);
      return fd;
    }
    if (fd >= 0) close(fd);
    if (unlink(path.c_str()) != 0) return -1;
  }
  return -1;
}

bool SameFile(int fd, const std::filesystem::path& path, struct stat& opened) {
  struct stat named;
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

// Writes a line, reopening a log that another process rotated and rotating
// one that the line would take past its bound. Processes of the root rotate
// one at a time, under the lock of the file they found full.
void Write(LogFile& log, const std::string& line) QN_REQUIRES(log.mutex) {
  const std::filesystem::path path = RemotingLogPath(GetMachineRoot());
  struct stat opened;
  if (log.fd >= 0 && (log.path != path || !SameFile(log.fd, path, opened))) {
    close(log.fd);
    log.fd = -1;
  }
  if (log.fd < 0) {
    log.path = path;
    log.fd = OpenLog(path);
    if (log.fd < 0) return;
    if (fstat(log.fd, &opened) != 0) return;
  }
  if (static_cast<size_t>(opened.st_size) + line.size() > kMaxRemotingLogBytes) {
    flock(log.fd, LOCK_EX);
    struct stat now;
    // Another process may have rotated it while this one waited.
    if (SameFile(log.fd, path, now) && static_cast<size_t>(now.st_size) + line.size() > kMaxRemotingLogBytes)
      rename(path.c_str(), (path.string() + ".1").c_str());
    flock(log.fd, LOCK_UN);
    close(log.fd);
    log.fd = OpenLog(path);
    if (log.fd < 0) return;
  }
  (void)!write(log.fd, line.data(), line.size());
}

std::string CountedLine(const std::string& cause, const Refusals& refusals, Clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - refusals.lineWritten).count();
  return Line("refused " + std::to_string(refusals.counted) + " more " + cause + " (over " + std::to_string(seconds) +
              " s)");
}

// Writes what was counted and not yet written, for every cause.
void WriteCounted(LogFile& log, Clock::time_point now) QN_REQUIRES(log.mutex) {
  for (auto& [cause, refusals] : log.refusals) {
    if (refusals.counted == 0) continue;
    Write(log, CountedLine(cause, refusals, now));
    refusals.counted = 0;
  }
}

}  // namespace

void LogRemoting(std::string_view message) {
  LogFile& log = ImmortalInstance<LogFile>();
  const std::string line = Line(message);
  qn::MutexScope lock(log.mutex);
  WriteCounted(log, Clock::now());
  Write(log, line);
}

void LogRemotingRefusal(std::string_view who, std::string_view cause) {
  LogFile& log = ImmortalInstance<LogFile>();
  const auto now = Clock::now();
  qn::MutexScope lock(log.mutex);
  auto found = log.refusals.find(cause);
  if (found == log.refusals.end()) found = log.refusals.emplace(std::string(cause), Refusals{}).first;
  Refusals& refusals = found->second;
  if (refusals.lineWritten != Clock::time_point{} && now - refusals.lineWritten < kRefusalLogInterval) {
    ++refusals.counted;
    return;
  }
  if (refusals.counted > 0) Write(log, CountedLine(found->first, refusals, now));
  refusals = {now, 0};
  Write(log, Line("refused " + std::string(who) + " " + std::string(cause)));
}

}  // namespace qn
