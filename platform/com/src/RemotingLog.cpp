#include "RemotingLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

#include "Immortal.h"
#include "LocalServerLog.h"
#include "MachineRoot.h"
#include "QnMutex.h"

namespace qn {

namespace {

// The log stays open, so that a process out of file descriptors can still say
// so; it is opened anew when the machine root changes (tests).
struct LogFile {
  qn::Mutex mutex;
  std::filesystem::path path QN_GUARDED_BY(mutex);
  int fd QN_GUARDED_BY(mutex) = -1;
};

}  // namespace

void LogRemoting(std::string_view message) {
  LogFile& log = ImmortalInstance<LogFile>();
  const std::filesystem::path path = RemotingLogPath(GetMachineRoot());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string line = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
                           " pid " + std::to_string(getpid()) + ": " + std::string(message) + "\n";
  qn::MutexScope lock(log.mutex);
  if (log.fd < 0 || log.path != path) {
    if (log.fd >= 0) close(log.fd);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    log.path = path;
    log.fd = open(log.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (log.fd >= 0) (void)!write(log.fd, line.data(), line.size());
}

}  // namespace qn
