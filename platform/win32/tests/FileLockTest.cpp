// Lock files and the folders of logs against another local user: none can
// open a lock, hold one or put a file of its own in the way, whatever the
// umask they were first made under.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "EventLog.h"
#include "FileLock.h"
#include "ForeignUser.h"
#include "ScopedMachineRoot.h"
#include "SpawnFileActions.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

fs::perms ModeOf(const fs::path& path) { return fs::status(path).permissions(); }

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no body starts a ForeignUser without
    // the right to become one.
    if (!ForeignUser::Possible()) GTEST_SKIP() << "only root can act as a second Unix user";
  }
  ScopedMachineRoot m_root{"filelock"};
};

// Each mask gets a folder of its own, so the lock code has to create both folder and file under
// that mask and no mode carries over from an earlier round.
TEST_F(FileLockTest, AnotherUserCannotOpenTheLockWhateverTheUmask) {
  const ForeignUser stranger;
  for (const mode_t mask : {mode_t{0022}, mode_t{0002}, mode_t{0000}}) {
    SCOPED_TRACE(mask);
    const fs::path folder = m_root.Path() / ("sockets-" + std::to_string(mask));
    const fs::path path = folder / "owner";
    // The umask belongs to the whole process, so it is put back before any check. The FileLock is
    // a temporary that ends with the statement; what the checks below look at is the file it left
    // behind.
    const mode_t before = umask(mask);
    const bool held = FileLock(path, FileLock::Mode::kTry).Held();
    umask(before);
    EXPECT_TRUE(held);
    // Exact modes show that the mask has no say: under 0000 a folder made with plain 0777 would
    // stay 0777, yet 0755 is expected.
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, ModeOf(path));
    EXPECT_EQ(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec,
              ModeOf(folder));
    // The lambda's result is the errno of the failed open, and 0 would mean the stranger got in.
    // The folder's 0755 lets others pass through, so the file's own 0600 has to refuse.
    EXPECT_EQ(EACCES, stranger.Run([&] { return open(path.c_str(), O_RDONLY) < 0 ? errno : 0; }));
  }
}

TEST_F(FileLockTest, AFileOthersMayHoldIsReplacedAndTheLockTaken) {
  const ForeignUser stranger;
  const fs::path folder = m_root.Path() / "sockets";
  const fs::path path = folder / "owner";
  struct Case {
    const char* name;
    mode_t fileMode;
    uid_t fileOwner;
    mode_t folderMode;
  };
  const Case cases[] = {
      {"readable by others, as an older version left it", 0644, getuid(), 0755},
      {"the stranger's own, in a folder others could write", 0600, ForeignUser::kStranger, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directory(folder);
    // The umask narrows the mode at creation, for example 0777 to 0755 under 0022, so folder and
    // file get their exact modes in a second step.
    chmod(folder.c_str(), c.folderMode);
    const int made = open(path.c_str(), O_RDWR | O_CREAT, c.fileMode);
    ASSERT_GE(made, 0);
    fchmod(made, c.fileMode);
    ASSERT_EQ(0, fchown(made, c.fileOwner, c.fileOwner));
    close(made);
    // The stranger holds the file's lock and waits to be ended.
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    // The holder opens the file itself, so its flock belongs to its own open file and conflicts
    // with every other open of the same file. Pausing keeps the descriptor, and with it the lock,
    // until the kill.
    const pid_t holder = stranger.Start([&] {
      const int fd = open(path.c_str(), O_RDONLY);
      const char locked = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'L' : 'N';
      (void)!write(ready[1], &locked, 1);
      pause();
      return 0;
    });
    char locked = 0;
    // This read blocks until the holder has reported, so the attempt below cannot run before the
    // lock is taken.
    ASSERT_EQ(1, read(ready[0], &locked, 1));
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ('L', locked);

    {
      // The holder still has the old file locked exclusively, so a try on that file would fail.
      // Held can only be true if the path now names a new file.
      const FileLock lock(path, FileLock::Mode::kTry);
      EXPECT_TRUE(lock.Held());
      // Still one holder at a time.
      EXPECT_FALSE(FileLock(path, FileLock::Mode::kTry).Held());
    }
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, ModeOf(path));
    EXPECT_EQ(fs::perms::none, ModeOf(folder) & (fs::perms::group_write | fs::perms::others_write));
    // The holder is ended only after the checks; ended earlier, its lock would be gone and taking
    // the lock would prove nothing about replacement.
    kill(holder, SIGKILL);
    ForeignUser::Wait(holder);
  }
}

TEST(LogFolderTest, TheFoldersOfLogsAreWrittenByTheirOwnerOnlyWhateverTheUmask) {
  ScopedMachineRoot root("log-folders");
  struct Case {
    const char* name;
    fs::path folder;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"the event log", EventLogFile(u"System").parent_path(),
       [] { WriteEventLog(u"System", {.source = u"Test", .type = EVENTLOG_INFORMATION_TYPE}); }},
      {"a started program's output", root.Path() / "logs" / "services",
       [&] { SpawnFileActions actions(root.Path() / "logs" / "services" / "x.log"); }},
  };
  // With a umask of 0 no write bit is masked away, so the folder's mode is just what the making
  // code asked for.
  const mode_t before = umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(fs::perms::none, ModeOf(c.folder) & (fs::perms::group_write | fs::perms::others_write));
  }
  umask(before);
}

}  // namespace
}  // namespace qn::test
