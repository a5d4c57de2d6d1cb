/*
 * Picks out one service among several running from the same executable by matching both the
 * executable link and the starting environment under /proc, then ends it by signal and polls its
 * pid.
 */
#include "ServiceProcess.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace qn::test {

pid_t ServicePid(const std::filesystem::path& executable, const std::filesystem::path& root) {
  // The exe links hold resolved paths, so a relative or symlinked argument would match no process.
  const std::filesystem::path program = std::filesystem::canonical(executable);
  // The entry as it stands between two others' terminating NULs.
  std::string entryText(1, '\0');
  entryText += "TARVEL_ROOT=";
  entryText += root.string();
  entryText += '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) != program || ec) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    // The leading NUL lets the first variable match too; the closing one keeps root /tmp/a from
    // matching /tmp/ab.
    std::string environment(1, '\0');
    environment.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (environment.find(entryText) != std::string::npos)
      return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
  }
  return 0;
}

bool StopService(const std::filesystem::path& executable, const std::filesystem::path& root) {
  const pid_t pid = ServicePid(executable, root);
  if (pid == 0 || kill(pid, SIGTERM) != 0) return false;
  // Signal 0 only probes for existence; 2000 probes 10 ms apart give about 20 seconds.
  for (int i = 0; i < 2000; ++i) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace qn::test
