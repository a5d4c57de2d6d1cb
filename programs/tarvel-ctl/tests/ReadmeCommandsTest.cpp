// The README's command lines, each run as it stands in a fresh clone with a
// fresh machine root: the main job through the service (twice: the second
// run finds nothing left to save) and the commands that look at what it left
// or change its settings. Not run: the full test run and the configuration
// program, which waits for a person (its command has a test of its own).
// The packages and the build are this build's own: the clone's build folder
// is this build's, and its package installer and cmake do nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Leftovers of a killed pass (the engine's and the zip component's archives)
// and files that are none (another prefix, another name).
constexpr const char* kTempFiles[] = {"QTV1A2B.tmp", "QZA0F00.tmp", "QTVnotes.tmp",
                                      "QZA12.tmp",   "ABC0001.tmp", "QTV0BEE.tmp"};

// A program of this build, beside tarvel-ctl.
fs::path Tool(const char* name) { return fs::path(QN_TARVEL_CTL).parent_path() / name; }

// The indented lines of the README, in order.
std::vector<std::string> CommandLines() {
  std::ifstream readme(QN_README);
  std::vector<std::string> lines;
  // Fenced blocks show what a command prints or a picture; only indented
  // blocks outside them are commands.
  bool fenced = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("```", 0) == 0)
      fenced = !fenced;
    else if (!fenced && line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos)
      lines.push_back(line.substr(4));
  }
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
      // What a killed pass leaves in the Temp folder before the second run,
      // beside another program's files and one that a live process (this
      // test) holds open: the service's start removes the leftovers.
      const fs::path temp = clone / ".tarvel-root" / "drive_c" / "Windows" / "Temp";
      int held = -1;
      if (mainJob && run == 1) {
        fs::create_directories(temp);
        for (const char* name : kTempFiles) std::ofstream(temp / name) << "PK\x03\x04 part of an archive";
        held = ::open((temp / "QTV0BEE.tmp").c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
      }
      std::string quoted;
      for (char c : "cd \"" + clone.string() + "\" && " + line)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      const qn::test::Outcome outcome = qn::test::RunCommand(kRoot->Path(), prefix + "sh -c '" + quoted + "'");
      if (held >= 0) ::close(held);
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
      const long long predicted = qn::test::FigureRow(outcome.output, "total predicted saving").second;
      const long long saved = qn::test::FigureRow(outcome.output, "total saved").second;
      // The daily log the processing pass names has its lines.
      std::smatch daily;
      ASSERT_TRUE(std::regex_search(outcome.output, daily, std::regex(R"(Daily log: .* \((/.*)\)\n)")))
          << outcome.output;
      EXPECT_GT(fs::file_size(daily[1].str()), 0u) << daily[1];
      if (run == 0) {
        EXPECT_NE(std::string::npos, outcome.output.find("Created the default organisation")) << outcome.output;
        EXPECT_GT(predicted, 0) << outcome.output;
        EXPECT_GT(saved, 0) << outcome.output;
        EXPECT_GT(number(before[1]), number(processed[1])) << outcome.output;
        // The mail shrank at once; its files did when the stores were
        // defragmented.
        EXPECT_LT(number(defragmented[2]), number(processed[2])) << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("Predicted and saved differ by design (")) << outcome.output;
        // The line on why names every count that differs, also the
        // attachments analysed.
        const size_t savedAt = outcome.output.find("Processing saved:");
        const auto analysed = [](const std::string& part) {
          std::smatch count;
          return std::regex_search(part, count, std::regex(R"(\n  attachments analysed +([0-9,]+)\n)")) ? count[1].str()
                                                                                                        : std::string();
        };
        const std::string predictedAttachments = analysed(outcome.output.substr(0, savedAt));
        const std::string savedAttachments = analysed(outcome.output.substr(savedAt));
        ASSERT_FALSE(predictedAttachments.empty() || savedAttachments.empty()) << outcome.output;
        if (predictedAttachments != savedAttachments) {
          EXPECT_TRUE(std::regex_search(outcome.output, std::regex(R"(differ by design \([^)]*attachments analysed)")))
              << outcome.output;
        }
      } else {
        EXPECT_EQ(0, predicted) << "the second run finds nothing left\n" << outcome.output;
        EXPECT_EQ(0, saved) << "the second run finds nothing left\n" << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("--messages 6 applies only when one is made"))
            << "the organisation is there already\n"
            << outcome.output;
        for (const char* gone : {"QTV1A2B.tmp", "QZA0F00.tmp"}) EXPECT_FALSE(fs::exists(temp / gone)) << gone;
        for (const char* kept : {"QTVnotes.tmp", "QZA12.tmp", "ABC0001.tmp", "QTV0BEE.tmp"})
          EXPECT_TRUE(fs::exists(temp / kept)) << kept;
        const qn::test::Outcome events =
            qn::test::RunCommand(kRoot->Path(), "TARVEL_ROOT='" + (clone / ".tarvel-root").string() + "' '" +
                                                    Tool("tarvel-sc").string() + "' eventlog Application");
        EXPECT_NE(std::string::npos,
                  events.output.find("Removed 2 temporary file(s) that an interrupted run left in C:\\Windows\\Temp\\; "
                                     "1 in use by a running program were kept"))
            << events.output;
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

// A machine root the main job cannot work on stops it with what is wrong
// with it, after the root's line and before any pass: a damaged organisation,
// and one that may not be written, which is not called damaged.
TEST(ReadmeCommandsTest, TheMainJobSaysWhatIsWrongWithItsMachineRoot) {
  const fs::path stubs = kRoot->Path() / "stubs-roots";
  const fs::path clone = MakeClone("clone-roots", stubs);
  const fs::path damaged = kRoot->Path() / "damaged-root";
  fs::create_directories(damaged);
  std::ofstream(damaged / "organisation.db") << "this is not an organisation database";
  const fs::path readOnly = kRoot->Path() / "read-only-root";
  fs::create_directories(readOnly);
  ASSERT_EQ(0, qn::test::RunCommand(kRoot->Path(), "TARVEL_ROOT='" + readOnly.string() + "' '" +
                                                       Tool("tarvel-admin").string() + "' default-org --messages 0")
                   .exitCode);
  // Readable by all, writable by none; root may write anything, so the job
  // then runs as an unprivileged user.
  const auto writable = [&](bool on) {
    const fs::perms folder =
        on ? fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write
           : fs::perms::all & ~fs::perms::owner_write & ~fs::perms::group_write & ~fs::perms::others_write;
    const fs::perms file = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read |
                           (on ? fs::perms::owner_write : fs::perms::none);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(readOnly))
      fs::permissions(entry.path(), entry.is_directory() ? folder : file);
    fs::permissions(readOnly, folder);
  };
  fs::permissions(kRoot->Path(), fs::perms::others_exec, fs::perm_options::add);
  for (const fs::path& script : {clone / "tools" / "install-deps.sh", stubs / "cmake"})
    fs::permissions(script, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const struct {
    const fs::path& root;
    bool unprivileged;
    const char* says;
    const char* never;
  } cases[] = {
      {damaged, false, "tarvel-admin: the organisation store failed: The organisation database", "read-only"},
      {readOnly, geteuid() == 0, "cannot be written (is the machine root read-only?)", "damaged"},
  };
  writable(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root.filename().string());
    const qn::test::Outcome outcome = qn::test::RunCommand(
        kRoot->Path(), PersonsShell(stubs) + "TARVEL_ROOT='" + c.root.string() + "' " +
                           (c.unprivileged ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                           "sh -c 'cd \"" + clone.string() + "\" && tools/main-job.sh'");
    EXPECT_EQ(1, outcome.exitCode) << outcome.output;
    const size_t error = outcome.output.find(c.says);
    EXPECT_NE(std::string::npos, error) << outcome.output;
    EXPECT_LT(outcome.output.find("Machine root: " + c.root.string()), error) << outcome.output;
    EXPECT_EQ(std::string::npos, outcome.output.find(c.never)) << outcome.output;
    EXPECT_EQ(std::string::npos, outcome.output.find("Processing saved")) << outcome.output;
  }
  writable(true);
}

}  // namespace
