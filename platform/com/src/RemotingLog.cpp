#include "RemotingLog.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "MachineRoot.h"

namespace qn {

void LogRemoting(std::string_view message) {
  static std::mutex mutex;
  std::error_code ec;
  const auto dir = GetMachineRoot() / "logs";
  std::filesystem::create_directories(dir, ec);
  std::lock_guard lock(mutex);
  std::ofstream out(dir / "remoting.log", std::ios::app);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  out << std::chrono::duration_cast<std::chrono::milliseconds>(now).count() << " pid " << getpid() << ": " << message
      << '\n';
}

}  // namespace qn
