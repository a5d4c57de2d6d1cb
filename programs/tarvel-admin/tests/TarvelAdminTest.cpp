// The command tarvel-admin as a person runs it: its exit codes reach the
// shell, and a password is asked for on a terminal (what the command does:
// platform/store/admin/tests).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "AdminTestRoot.h"
#include "Directory.h"

namespace qn::store::admin {
namespace {

class TarvelAdminTest : public ::testing::Test {
 protected:
  testing::AdminTestRoot m_root;
};

// The installed command: exit codes reach the shell, usage goes to stderr.
TEST_F(TarvelAdminTest, TheCommandExitsWithItsCode) {
  auto run = [&](const std::string& args) {
    std::string err = (m_root.Path() / "err.txt").string();
    int status = std::system((std::string("\"") + TARVEL_ADMIN_PATH + "\" " + args + " >/dev/null 2>" + err).c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str());
  };
  auto [usage, usageText] = run("");
  EXPECT_EQ(usage, 2);
  EXPECT_NE(usageText.find("Usage:"), std::string::npos);
  EXPECT_EQ(run("create-org Contoso Group EXCH1").first, 0);
  auto [failed, failedText] = run("add-mailbox EXCH1 Bob bob </dev/null");
  EXPECT_EQ(failed, 1);
  EXPECT_NE(failedText.find("needs a password"), std::string::npos) << failedText;
}

// A password typed on a terminal is asked for on the error stream and not
// shown.
TEST_F(TarvelAdminTest, APasswordFromATerminalIsPromptedForAndNotShown) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The tool on a terminal of its own, as a person runs it.
    setsid();
    const int tty = open(slave.c_str(), O_RDWR);
    if (tty < 0) _exit(120);
    dup2(tty, STDIN_FILENO);
    dup2(errors[1], STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(errors[0]);
    execl(TARVEL_ADMIN_PATH, "tarvel-admin", "add-account", "typist", static_cast<char*>(nullptr));
    _exit(121);
  }
  close(errors[1]);
  // Types the password once the prompt is there. A tool that never asks
  // would wait for input for ever: it is given up on after a long while.
  std::string shown;
  char buffer[256];
  while (shown.find("Password for the new account typist: ") == std::string::npos) {
    pollfd ready{errors[0], POLLIN, 0};
    if (poll(&ready, 1, 30'000) <= 0) break;
    const ssize_t n = read(errors[0], buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  if (shown.find("Password for the new account typist: ") == std::string::npos) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "no prompt on the error stream: " << shown;
  }
  const std::string typed = "Typ3dSecret\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // What the terminal showed: the prompt went to stderr, the password nowhere.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string screen;
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(screen.find("Typ3dSecret"), std::string::npos) << screen;
  close(master);
  close(errors[0]);
  EXPECT_TRUE(Directory::Open().CheckPassword(u"typist", u"Typ3dSecret"));
}

}  // namespace
}  // namespace qn::store::admin
