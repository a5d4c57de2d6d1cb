// The remoting log against a flood: refusals counted into a line per interval
// and cause, the file bounded by rotation, its mode kept from the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LocalServerLog.h"
#include "RemotingLog.h"
#include "ScopedMachineRoot.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list, so callers check for lines before they use the
// last one.
std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The refusals a line stands for: one for its own, plus those it counts.
size_t RefusalsIn(const std::vector<std::string>& lines, const std::string& cause) {
  size_t refusals = 0;
  for (const std::string& line : lines) {
    // The cause has to end the line or be followed by the note of a counted line; a mere mention
    // elsewhere does not count.
    if (!line.ends_with(cause) && line.find(cause + " (over ") == std::string::npos) continue;
    const size_t more = line.find("refused ");
    if (more == std::string::npos) continue;
    // Skips the eight characters of "refused ". If a number follows, as in "refused 42", the line
    // stands for 42 refusals; otherwise it reports a single one.
    const std::string rest = line.substr(more + 8);
    refusals += std::isdigit(static_cast<unsigned char>(rest[0])) ? std::stoul(rest) : 1;
  }
  return refusals;
}

TEST(RemotingLogTest, RefusalsAreCountedIntoALineAnIntervalForEachCause) {
  ScopedMachineRoot root("remoting-log");
  const auto start = std::chrono::steady_clock::now();
  struct Cause {
    std::string who, cause;
    size_t refusals;
  };
  const Cause causes[] = {
      {"an unknown caller", "on AppID {A}: access denied", 5000},
      {"user 48213", "on AppID {A}: too many connections of that user", 300},
      {"an unknown caller", "on AppID {B}: access denied", 1},
  };
  for (const Cause& c : causes)
    for (size_t i = 0; i < c.refusals; ++i) LogRemotingRefusal(c.who, c.cause);
  LogRemoting("no longer serving AppID {A}");  // writes what was counted first
  // Measured after the last write, so it covers all the time in which the log could have begun a
  // new interval. A slow run raises the bound below and does not fail the test.
  const auto intervals = static_cast<size_t>((std::chrono::steady_clock::now() - start) / kRefusalLogInterval);

  const std::vector<std::string> lines = Lines(RemotingLogPath(root.Path()));
  size_t written = 0;
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(c.refusals, RefusalsIn(lines, c.cause));
    size_t own = 0;
    for (const std::string& line : lines) own += line.find(c.cause) != std::string::npos;
    // Allows each cause two lines per interval begun, one for a refusal itself and one for a
    // count. If no full interval has passed, 5000 refusals may take up at most 2 lines.
    EXPECT_LE(own, 2 * (intervals + 1));
    written += own;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with("no longer serving AppID {A}"));
  // The refusals and the closing message account for every line, so nothing else was written.
  EXPECT_EQ(written + 1, lines.size());
}

TEST(RemotingLogTest, TheLogIsRotatedWithinItsBoundAndKeepsItsModeWhateverTheUmask) {
  ScopedMachineRoot root("remoting-log");
  // The umask belongs to the whole process. With 0 it takes nothing away, so the modes checked
  // below must come from the log itself; the old value is put back before any check can end the
  // test.
  const mode_t before = umask(0);
  const std::string filler(200, 'x');
  // The filler alone comes to about three times the bound, and the number in front adds to it, so
  // the log has to rotate more than once.
  const size_t lines = 3 * kMaxRemotingLogBytes / filler.size();
  for (size_t i = 0; i < lines; ++i) LogRemoting(std::to_string(i) + " " + filler);
  umask(before);

  const fs::path path = RemotingLogPath(root.Path());
  const fs::path previous = path.string() + ".1";
  EXPECT_LE(fs::file_size(path), kMaxRemotingLogBytes);
  EXPECT_LE(fs::file_size(previous), kMaxRemotingLogBytes);
  // More than half full shows that the log is rotated when it nears its bound and not much
  // earlier.
  EXPECT_GT(fs::file_size(previous), kMaxRemotingLogBytes / 2);
  const std::vector<std::string> last = Lines(path);
  ASSERT_FALSE(last.empty());
  // The newest message has to be in the current file, not in the rotated one.
  EXPECT_NE(std::string::npos, last.back().find(std::to_string(lines - 1) + " " + filler));
  // Mode 0644 for the file; the directory below adds the execute bits, which makes 0755.
  const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  EXPECT_EQ(readable, fs::status(path).permissions());
  EXPECT_EQ(readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
            fs::status(path.parent_path()).permissions());
}

}  // namespace
}  // namespace qn::test
