// The README's command lines, each run as it stands in a fresh clone with a
// fresh machine root: the main job through the service (twice: the second
// run finds nothing left to save) and the commands that look at what it left
// or change its settings. Not run: the full test run and the configuration
// program, which waits for a person (its command has a test of its own).
// The packages and the build are this build's own: the clone's build folder
// is this build's, and its package installer and cmake do nothing.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CtlCommand.h"
#include "ServiceProcess.h"
#include "TempMachineRoot.h"

namespace {

namespace fs = std::filesystem;

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("readme-commands");

// The indented lines of the README, in order.
std::vector<std::string> CommandLines() {
  std::ifstream readme(QN_README);
  std::vector<std::string> lines;
  for (std::string line; std::getline(readme, line);)
    if (line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos) lines.push_back(line.substr(4));
  return lines;
}

void WriteScript(const fs::path& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

// A fresh clone named `name` whose build is this build; `stubs` holds a
// cmake that does nothing.
fs::path MakeClone(const std::string& name, const fs::path& stubs) {
  const fs::path clone = kRoot->Path() / name;
  fs::create_directories(clone / "tools");
  fs::create_directories(clone / "build" / "default");
  fs::create_directories(stubs);
  for (const char* script : {"main-job.sh", "setup.sh"})
    fs::create_symlink(fs::path(QN_SOURCE_DIR) / "tools" / script, clone / "tools" / script);
  fs::create_symlink(fs::path(QN_TARVEL_CTL).parent_path(), clone / "build" / "default" / "bin");
  WriteScript(clone / "tools" / "install-deps.sh", "exit 0");
  WriteScript(stubs / "cmake", "exit 0");
  return clone;
}

// A person's shell: no machine root or identity chosen beforehand.
std::string PersonsShell(const fs::path& stubs) {
  return "env -u TARVEL_ROOT -u TARVEL_IDENTITY PATH='" + stubs.string() + "':\"$PATH\" ";
}

TEST(ReadmeCommandsTest, EachCommandLineWorksInAFreshClone) {
  const fs::path stubs = kRoot->Path() / "stubs";
  const fs::path clone = MakeClone("clone", stubs);
  const std::vector<std::string> lines = CommandLines();
  ASSERT_FALSE(lines.empty());
  const std::string prefix = PersonsShell(stubs);
  int mainJobs = 0;
  for (std::string line : lines) {
    // The first runs this test among the others; the configuration program
    // waits for a person at a display (its own tests drive it).
    if (line.rfind("tools/test.sh", 0) == 0 || line.rfind("tools/wizard.sh", 0) == 0 ||
        line.find("/QnTarvConfig") != std::string::npos)
      continue;
    const bool mainJob = line.rfind("tools/main-job.sh", 0) == 0;
    // A small organisation keeps the run short.
    if (mainJob) line += " --messages 6";
    for (int run = 0; run < (mainJob ? 2 : 1); ++run) {
      std::string quoted;
      for (char c : "cd \"" + clone.string() + "\" && " + line)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      const qn::test::Outcome outcome = qn::test::RunCommand(kRoot->Path(), prefix + "sh -c '" + quoted + "'");
      ASSERT_EQ(0, outcome.exitCode) << line << "\n" << outcome.output;
      if (!mainJob) continue;
      ++mainJobs;
      // The store's table: the mail and its database files before, after
      // processing and after the stores were defragmented.
      std::smatch before, processed, defragmented;
      const auto row = [&](const char* label, std::smatch& match) {
        return std::regex_search(outcome.output, match,
                                 std::regex(std::string("\n  ") + label + R"( +([0-9,]+) +([0-9,]+)\n)"));
      };
      ASSERT_TRUE(row("before the passes", before) && row("after processing", processed) &&
                  row("after defragmenting", defragmented))
          << outcome.output;
      EXPECT_EQ(before.position(1) - before.position(0), defragmented.position(1) - defragmented.position(0))
          << "aligned\n"
          << outcome.output;
      const auto number = [](std::string digits) {
        std::erase(digits, ',');
        return std::stoll(digits);
      };
      EXPECT_LE(number(defragmented[2]), number(processed[2])) << outcome.output;
      EXPECT_EQ(number(defragmented[1]), number(processed[1])) << outcome.output;
      const long long saved = qn::test::FigureRow(outcome.output, "total saved").second;
      if (run == 0) {
        EXPECT_GT(saved, 0) << outcome.output;
        EXPECT_GT(number(before[1]), number(processed[1])) << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("Predicted and saved differ by design (")) << outcome.output;
      } else {
        EXPECT_EQ(0, saved) << "the second run finds nothing left\n" << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("--messages 6 applies only when one is made"))
            << "the organisation is there already\n"
            << outcome.output;
      }
    }
  }
  EXPECT_EQ(2, mainJobs);
  EXPECT_TRUE(fs::exists(clone / ".tarvel-root"));
  qn::test::StopService(QN_QNTARV, clone / ".tarvel-root");
}

// Bad arguments stop the main job before it builds, makes a machine root or
// touches the service.
TEST(ReadmeCommandsTest, TheMainJobRefusesBadArgumentsBeforeItDoesAnything) {
  const fs::path stubs = kRoot->Path() / "stubs-bad";
  const fs::path clone = MakeClone("clone-bad", stubs);
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--messages abc", "--messages takes a number from 0 to 1000000"},
      {"--messages -5", "--messages takes a number from 0 to 1000000"},
      {"--messages 1000001", "--messages takes a number from 0 to 1000000"},
      {"--messages", "usage: tools/main-job.sh [--messages N]"},
      {"--workers 4", "usage: tools/main-job.sh [--messages N]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const qn::test::Outcome outcome =
        qn::test::RunCommand(kRoot->Path(), PersonsShell(stubs) + "sh -c 'cd \"" + clone.string() +
                                                "\" && tools/main-job.sh " + c.arguments + "'");
    EXPECT_EQ(2, outcome.exitCode) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find(c.message)) << outcome.output;
    EXPECT_FALSE(fs::exists(clone / ".tarvel-root"));
  }
}

}  // namespace
