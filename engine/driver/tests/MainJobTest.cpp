// tarvel-main as a person runs it: on an empty machine root it makes the
// default organisation, analyses and processes it and says what it saved;
// run again it finds nothing left to save; bad input ends with a clear error
// and a non-zero exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "TempMachineRoot.h"

namespace {

qn::test::TempMachineRoot* g_root = qn::test::TempMachineRoot::AddGlobal("main-job");

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs tarvel-main with the arguments; `unprivileged` runs it as the user
// nobody (setpriv), for a test that runs as root.
Outcome RunMainJob(const std::string& arguments, bool unprivileged = false) {
  Outcome outcome;
  const std::string command = std::string(unprivileged ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                              "'" + TARVEL_MAIN_PATH + "' " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The byte count of a summary line ("  total saved    1,234 bytes").
long long Bytes(const std::string& output, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(label + R"(\s+([0-9,]+) bytes)"))) return -1;
  std::string digits = match[1];
  std::erase(digits, ',');
  return std::stoll(digits);
}

// The folder count of a pass's last progress line ("Processing: 6/6 done (...), 33 folders, ...").
long FoldersOfPass(const std::string& output, const std::string& pass) {
  long folders = -1;
  const std::regex line(pass + R"(: \d+/\d+ done \([^)]*\), ([0-9,]+) folders)");
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
    std::string digits = (*it)[1];
    std::erase(digits, ',');
    folders = std::stol(digits);
  }
  return folders;
}

std::string LogFile(const std::string& output) {
  std::smatch match;
  return std::regex_search(output, match, std::regex("Log file: (.*)\n")) ? std::string(match[1]) : std::string();
}

// The log file (UTF-16LE) as UTF-8, for searching; ASCII is all the tests look for.
std::string ReadLog(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] == 0 ? bytes[i] : '?';
  return text;
}

// Both runs share the machine root, in order: the second sees what the first did.
TEST(MainJobTest, FirstRunSavesWhatAnalysisPredictedAndSecondRunFindsNothingLeft) {
  const Outcome first = RunMainJob("--messages 12 --workers 3");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("made the default organisation"), std::string::npos) << first.output;

  const long long predicted = Bytes(first.output, "total predicted saving");
  const long long saved = Bytes(first.output, "total saved");
  EXPECT_GT(predicted, 0) << first.output;
  EXPECT_GT(saved, 0) << first.output;
  EXPECT_GT(Bytes(first.output, "attachments zipped\\s+[0-9,]+"), 0) << first.output;
  EXPECT_NE(first.output.find("smaller), database files "), std::string::npos) << first.output;
  // The mail shrank at once; the file did when the stores were defragmented.
  const long long fileAfter = Bytes(first.output, "bytes of mail \\([^)]*\\), database files");
  const long long defragmented = Bytes(first.output, "Database files after defragmenting the stores:");
  EXPECT_GT(defragmented, 0) << first.output;
  EXPECT_LT(defragmented, fileAfter) << first.output;

  const std::string log = LogFile(first.output);
  ASSERT_FALSE(log.empty()) << first.output;
  EXPECT_GT(std::filesystem::file_size(log), 0u);

  // What a killed run leaves in the Temp folder, beside another program's
  // files and one that a live process (this test) holds open.
  const std::filesystem::path temp = g_root->Path() / "drive_c" / "Windows" / "Temp";
  for (const char* name : {"QTV1A2B.tmp", "QZA0F00.tmp", "QTVnotes.tmp", "QZA12.tmp", "ABC0001.tmp", "QTV0BEE.tmp"})
    std::ofstream(temp / name) << "PK\x03\x04 part of an archive";
  const int held = ::open((temp / "QTV0BEE.tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  const Outcome second = RunMainJob("--workers 2");
  ::close(held);
  ASSERT_EQ(second.exitCode, 0) << second.output;
  for (const char* gone : {"QTV1A2B.tmp", "QZA0F00.tmp"}) EXPECT_FALSE(std::filesystem::exists(temp / gone)) << gone;
  for (const char* kept : {"QTVnotes.tmp", "QZA12.tmp", "ABC0001.tmp", "QTV0BEE.tmp"})
    EXPECT_TRUE(std::filesystem::exists(temp / kept)) << kept;
  EXPECT_NE(ReadLog(LogFile(second.output))
                .find("Removed 2 temporary file(s) that an interrupted run left in C:\\Windows\\Temp\\; 1 in use by "
                      "a running program were kept"),
            std::string::npos);
  EXPECT_NE(second.output.find("using the organisation"), std::string::npos) << second.output;
  EXPECT_EQ(Bytes(second.output, "total predicted saving"), 0) << second.output;
  EXPECT_EQ(Bytes(second.output, "total saved"), 0) << second.output;

  // Each pass counts the same folders, whatever the number of workers.
  const long folders = FoldersOfPass(first.output, "Analysis");
  EXPECT_GT(folders, 0) << first.output;
  EXPECT_EQ(FoldersOfPass(first.output, "Processing"), folders) << first.output;
  EXPECT_EQ(FoldersOfPass(second.output, "Analysis"), folders) << second.output;
  EXPECT_EQ(FoldersOfPass(second.output, "Processing"), folders) << second.output;
}

TEST(MainJobTest, BadInputEndsWithAClearErrorAndANonZeroExit) {
  struct Case {
    const char* arguments;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {"--workers 0", 2, "--workers needs a number in range"},
      {"--messages many", 2, "--messages needs a number in range"},
      {"--frobnicate", 2, "unknown or incomplete argument"},
      {"--workers", 2, "unknown or incomplete argument"},
      {"--help", 0, "the processing pass then rewrites the\nmail of that organisation"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunMainJob(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.says), std::string::npos) << c.arguments << "\n" << outcome.output;
  }
}

// Run by a user who may not write the machine root, the job says so instead
// of calling the organisation damaged.
TEST(MainJobTest, AReadOnlyMachineRootIsReportedAsSuch) {
  const std::filesystem::path root = g_root->Path() / "read-only";
  std::filesystem::create_directories(root);
  const std::string saved = std::getenv("TARVEL_ROOT");
  setenv("TARVEL_ROOT", root.c_str(), 1);
  const Outcome made = RunMainJob("--messages 0 --workers 1");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // Readable by all, writable by none; root may write anything, so the job
  // then runs as an unprivileged user.
  namespace fs = std::filesystem;
  const auto writable = [&](bool on) {
    const fs::perms dir =
        on ? fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write
           : fs::perms::all & ~fs::perms::owner_write & ~fs::perms::group_write & ~fs::perms::others_write;
    const fs::perms file = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read |
                           (on ? fs::perms::owner_write : fs::perms::none);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
      fs::permissions(entry.path(), entry.is_directory() ? dir : file);
    fs::permissions(root, dir);
  };
  fs::permissions(g_root->Path(), fs::perms::others_exec, fs::perm_options::add);
  writable(false);
  const Outcome refused = RunMainJob("--workers 1", geteuid() == 0);
  writable(true);
  setenv("TARVEL_ROOT", saved.c_str(), 1);
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find("cannot be written (is the machine root read-only?)"), std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find("damaged"), std::string::npos) << refused.output;
}

TEST(MainJobTest, ADamagedOrganisationIsReportedNotProcessed) {
  const std::filesystem::path root = g_root->Path() / "damaged";
  std::filesystem::create_directories(root);
  std::ofstream(root / "organisation.db") << "this is not an organisation database";
  const std::string saved = std::getenv("TARVEL_ROOT");
  setenv("TARVEL_ROOT", root.c_str(), 1);
  const Outcome damaged = RunMainJob("--workers 1");
  setenv("TARVEL_ROOT", saved.c_str(), 1);
  EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
  const size_t error = damaged.output.find("tarvel-main: the organisation store failed");
  EXPECT_NE(error, std::string::npos) << damaged.output;
  // Through a pipe, the report's lines come in the order they were written.
  EXPECT_LT(damaged.output.find("Machine root: "), error) << damaged.output;
  EXPECT_EQ(damaged.output.find("Processing saved"), std::string::npos) << damaged.output;
}

}  // namespace
