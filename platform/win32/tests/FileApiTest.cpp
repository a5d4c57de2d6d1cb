/*
 * Runs the Win32 file, directory, search and temporary-file calls against real files below the
 * machine root. Most tests act through a Windows path such as C:\Logs\a.txt and then look at
 * drive_c/Logs/a.txt directly, so that a wrong mapping and a wrong result both show. The FileApi
 * fixture makes C:\Logs before each test and puts the system clock back afterwards. Handles are
 * held in a small owner type, because share modes count for as long as a handle is open and many
 * tests depend on when it closes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "DirectoryApi.h"
#include "FileApi.h"
#include "HandleTable.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "MachineRootFixture.h"
#include "TimeApi.h"
#include "WideString.h"

namespace fs = std::filesystem;

namespace {

// Owns one handle and closes it at the end of the scope, which also ends its share mode. Copying
// is forbidden because two owners would close the same handle twice.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator HANDLE() const { return h; }
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so that is the value tested.
  bool Ok() const { return h != INVALID_HANDLE_VALUE; }
};

HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A write that succeeds but stores fewer bytes than asked counts as a failure.
bool Write(HANDLE h, const std::string& text) {
  DWORD written = 0;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// Reads through the standard library, past the share modes, so it works while a test still holds
// the file open. A missing file also reads as "", so an empty result does not prove that the file
// exists.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file, and closes its handle on return so that the caller's next open meets
// no conflict. A failed ASSERT here leaves only this function; the calling test goes on.
void MakeFile(const char16_t* path, const std::string& content = "") {
  Handle h(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS));
  ASSERT_TRUE(h.Ok()) << qn::ToUtf8(path) << " " << GetLastError();
  ASSERT_TRUE(Write(h, content));
}

// Midnight of the given day; the fields not set stay zero.
FILETIME Ft(WORD y, WORD mo, WORD d) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

class FileApi : public MachineRootFixture {
 protected:
  void SetUp() override {
    // The base must come first, since C:\Logs is made below the root it prepares.
    MachineRootFixture::SetUp();
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Logs", nullptr), ERROR_SUCCESS);
  }
  void TearDown() override {
    // Done here as well as in the tests, because a failed ASSERT can end a test while a fixed
    // clock is still set.
    qn::SetSystemClockForTesting(nullptr);
    MachineRootFixture::TearDown();
  }
};

}  // namespace

TEST_F(FileApi, MapsWindowsPathsOntoTheMachineRoot) {
  // The file's name is in mixed case and the link points to nothing; both are made past the layer,
  // so the matching without case below has real entries to find.
  std::ofstream(Root() / "drive_c/Logs/Report.TXT") << "x";
  fs::create_symlink(Root() / "drive_c/nowhere", Root() / "drive_c/Logs/Dangling");
  struct Case {
    std::u16string win;
    const char* posix;  // relative to the root; null: no mapping
    DWORD error;
  } cases[] = {
      {u"C:\\Logs\\a.txt", "drive_c/Logs/a.txt", 0},
      {u"c:/Logs/b", "drive_c/Logs/b", 0},
      {u"D:\\", "drive_d", 0},
      {u"\\Windows\\Temp", "drive_c/Windows/Temp", 0},
      {u"\\\\server\\share\\x", "unc/server/share/x", 0},
      {u"\\\\?\\C:\\long", "drive_c/long", 0},
      {u"\\\\?\\UNC\\srv\\shr\\y", "unc/srv/shr/y", 0},
      {u"C:\\a\\..\\..\\..\\b", "drive_c/b", 0},  // never above the drive
      {u"C:\\a\\.\\b.\\c \\\\d", "drive_c/a/b/c/d", 0},
      {u"C:\\LOGS\\New", "drive_c/Logs/New", 0},  // an existing folder, matched without case
      // An existing file, named as it is, in another case, and in its folder's case.
      {u"C:\\Logs\\Report.TXT", "drive_c/Logs/Report.TXT", 0},
      {u"c:\\logs\\report.txt", "drive_c/Logs/Report.TXT", 0},
      {u"C:\\Logs\\REPORT.txt", "drive_c/Logs/Report.TXT", 0},
      {u"C:\\Logs\\Missing\\Report.txt", "drive_c/Logs/Missing/Report.txt", 0},
      // A link to nothing is matched, and nothing below it.
      {u"C:\\Logs\\dangling\\report.txt", "drive_c/Logs/Dangling/report.txt", 0},
      {u"C:\\Logs\\Dangling", "drive_c/Logs/Dangling", 0},
      {u"C:\\Logs\\DANGLING", "drive_c/Logs/Dangling", 0},
      {u"relative\\x", nullptr, ERROR_PATH_NOT_FOUND},
      {u"C:rel", nullptr, ERROR_PATH_NOT_FOUND},
      {u"", nullptr, ERROR_PATH_NOT_FOUND},
      {u"C:\\a|b", nullptr, ERROR_INVALID_NAME},
      {u"C:\\a\\b?c", nullptr, ERROR_INVALID_NAME},
      {u"1:\\x", nullptr, ERROR_INVALID_NAME},
      {u"\\\\server", nullptr, ERROR_BAD_PATHNAME},
      {u"\\\\.\\pipe\\x", nullptr, ERROR_PATH_NOT_FOUND},
      {u"C:\\" + std::u16string(300, u'a'), nullptr, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    fs::path out;
    // A value that no case expects, so a refusal that sets no error is noticed.
    DWORD error = 12345;
    const bool ok = qn::TryMapWindowsPath(c.win, out, error);
    if (c.posix) {
      EXPECT_TRUE(ok) << qn::ToUtf8(c.win) << " " << error;
      EXPECT_EQ(out, Root() / c.posix) << qn::ToUtf8(c.win);
      // Both mapping functions must agree; this one has no error to return and signals failure
      // with an empty path.
      EXPECT_EQ(qn::MapWindowsPath(c.win), Root() / c.posix);
    } else {
      EXPECT_FALSE(ok) << qn::ToUtf8(c.win);
      EXPECT_EQ(error, c.error) << qn::ToUtf8(c.win);
      // MapWindowsPath itself knows no MAX_PATH limit.
      if (c.error != ERROR_FILENAME_EXCED_RANGE) {
        EXPECT_TRUE(qn::MapWindowsPath(c.win).empty());
      }
    }
  }
  // The long-path prefix lifts MAX_PATH.
  std::u16string longPath = u"\\\\?\\C:";
  // 6 units of prefix and 6 * 61 of folders make 372, well above the limit of 260, while each
  // single name stays short.
  for (int i = 0; i < 6; ++i) longPath += u"\\" + std::u16string(60, u'x');
  EXPECT_FALSE(qn::MapWindowsPath(longPath).empty());
}

// Mapping is asked many times per message and only names a path; the root
// itself is made by whoever asks for it to be there.
TEST_F(FileApi, MappingAPathLeavesAMissingRootAloneAndAskingForTheRootMakesIt) {
  const fs::path later = Root() / "later";
  // Points the variable at a folder that does not exist yet.
  setenv("TARVEL_ROOT", later.c_str(), 1);
  EXPECT_EQ(later / "drive_c/Logs/a.txt", qn::MapWindowsPath(u"C:\\Logs\\a.txt"));
  EXPECT_EQ(later, qn::MachineRootPath());
  // Must be checked before GetMachineRoot below, which creates the folder.
  EXPECT_FALSE(fs::exists(later));
  EXPECT_EQ(later, qn::GetMachineRoot());
  EXPECT_TRUE(fs::is_directory(later));
}

// The root as the variable spells it, whether or not it needs normalising.
TEST_F(FileApi, TheMachineRootIsTheVariableMadeAbsoluteAndNormal) {
  const std::string base = Root().string();
  const struct {
    std::string variable;
    // A trailing slash is kept and "/r/." becomes "/r/", while "r.." and ".r" are ordinary names
    // whose dots must not be taken for path steps.
    std::string expected;
  } cases[] = {
      {base + "/r", base + "/r"},     {base + "/r/", base + "/r/"},    {base + "//r", base + "/r"},
      {base + "/./r", base + "/r"},   {base + "/x/../r", base + "/r"}, {base + "/r/.", base + "/r/"},
      {base + "/r..", base + "/r.."}, {base + "/.r", base + "/.r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    setenv("TARVEL_ROOT", c.variable.c_str(), 1);
    EXPECT_EQ(qn::MachineRootPath().string(), c.expected);
    // A root with a trailing slash must give the same result as one without, with no doubled
    // separator.
    EXPECT_EQ(qn::MapWindowsPath(u"C:\\a"), fs::path(c.expected) / "drive_c" / "a");
  }
  const fs::path here = fs::current_path();
  // A relative variable is resolved against the current folder. That folder belongs to the whole
  // process, so it is put back below; the check between is an EXPECT, which lets the test reach
  // that line.
  fs::current_path(Root());
  setenv("TARVEL_ROOT", "rel/./r", 1);
  EXPECT_EQ(qn::MachineRootPath(), Root() / "rel" / "r");
  fs::current_path(here);
}

// The way back from the machine root to Windows paths, for folders chosen in
// a dialog of this machine.
TEST_F(FileApi, MapsMachineRootPathsBackToWindowsPaths) {
  const struct {
    const char* posix;   // relative to the root
    // The refused names could not make the way back: "trailing." would lose its dot, a backslash
    // would split the name, and drive_C or drive_cc is not the folder any drive letter maps to.
    std::u16string win;  // empty: no Windows form
  } cases[] = {
      {"drive_c/Logs/a b", u"C:\\Logs\\a b"},
      {"drive_d", u"D:\\"},
      {"drive_c/Logs/./x/../y", u"C:\\Logs\\y"},
      {"unc/server/share/x", u"\\\\server\\share\\x"},
      {"unc/server/share", u"\\\\server\\share"},
      {"unc/server", u""},
      {"", u""},
      {"machine", u""},
      {"drive_cc/x", u""},
      {"drive_C/x", u""},
      {"drive_c/a:b", u""},
      {"drive_c/a\\b", u""},
      {"drive_c/trailing.", u""},
      {"../elsewhere/drive_c", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qn::WindowsPathOf(Root() / c.posix), c.win) << c.posix;
    if (!c.win.empty()) {
      // Round trip: the Windows form must lead back to the same place. The input is normalised
      // first because one case contains "./x/..".
      EXPECT_EQ(qn::MapWindowsPath(c.win), (Root() / c.posix).lexically_normal()) << c.posix;
    }
  }
  // A link into the root is followed.
  const fs::path outside = Root().parent_path() / (Root().filename().string() + "-link");
  fs::create_directory_symlink(Root() / "drive_c", outside);
  EXPECT_EQ(qn::WindowsPathOf(outside / "Logs"), u"C:\\Logs");
  // It is outside the test's root, so the test removes it itself.
  fs::remove(outside);
}

TEST_F(FileApi, CreationDispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool ok;
    // An error can accompany success: CREATE_ALWAYS and OPEN_ALWAYS report ERROR_ALREADY_EXISTS
    // when they found a file, and 0 when they made one.
    DWORD error;
    const char* content;  // after the open
  } cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  const fs::path posix = Root() / "drive_c/Logs/d.txt";
  for (const auto& c : cases) {
    // Each case starts from a known state, whatever the one before left behind.
    fs::remove(posix);
    if (c.exists) MakeFile(u"C:\\Logs\\d.txt", "old");
    // A successful open must overwrite this with 0 or ERROR_ALREADY_EXISTS; leaving it alone fails
    // the case.
    SetLastError(999);
    Handle h(Open(u"C:\\Logs\\d.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
    EXPECT_EQ(h.Ok(), c.ok) << c.disposition << " " << c.exists;
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.exists;
    // Null marks the cases that leave no file to read.
    if (c.content) {
      EXPECT_EQ(ReadAll(posix), c.content) << c.disposition << " " << c.exists;
    }
  }
  Handle missingFolder(Open(u"C:\\Nowhere\\x.txt", GENERIC_READ, 0, OPEN_EXISTING));
  // A missing folder is told apart from a missing file, which gives ERROR_FILE_NOT_FOUND in the
  // table above.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  Handle folder(Open(u"C:\\Logs", GENERIC_READ, 0, OPEN_EXISTING));
  EXPECT_FALSE(folder.Ok());
  // A plain open of a folder is denied, although the folder exists.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // 9 is not a creation disposition; it must be refused, not treated as one of the five.
  EXPECT_EQ(Open(u"C:\\Logs\\x.txt", GENERIC_READ, 0, 9), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(u"C:\\Logs\\a<b", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// Two opens fit together when each one's access is covered by the other's share mode. A writer
// that shares reading admits a reader, but only if that reader shares writing, since the writer is
// already there.
TEST_F(FileApi, ShareModesConflictBetweenHandles) {
  constexpr DWORD read = GENERIC_READ, write = GENERIC_WRITE, shareRead = FILE_SHARE_READ,
                  shareWrite = FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool secondOpens;
  } cases[] = {
      {read, shareRead, read, shareRead, true},
      {read, shareRead, write, shareRead | shareWrite, false},  // the first does not share writing
      {write, shareRead, read, shareRead, false},               // the second does not share the first's writing
      {write, shareRead, read, shareRead | shareWrite, true},   // a reader beside the logger
      {write, shareRead | shareWrite, write, shareRead | shareWrite, true},
      {read, 0, read, shareRead, false},
      {0, 0, read, 0, true},  // attribute-only opens never conflict
  };
  MakeFile(u"C:\\Logs\\s.txt");
  for (const auto& c : cases) {
    Handle first(Open(u"C:\\Logs\\s.txt", c.access1, c.share1, OPEN_EXISTING));
    ASSERT_TRUE(first.Ok());
    // The first handle must still be open here. Both close at the end of each round, so the next
    // case starts with nobody holding the file.
    Handle second(Open(u"C:\\Logs\\s.txt", c.access2, c.share2, OPEN_EXISTING));
    EXPECT_EQ(second.Ok(), c.secondOpens) << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    if (!c.secondOpens) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
  }
}

TEST_F(FileApi, DeleteRefusedWhileHeldWithoutDeleteSharing) {
  MakeFile(u"C:\\Logs\\held.txt", "x");
  {
    // Opened like a log file: others may read and write, but deletion is not shared. The block
    // ends this hold before the delete that must succeed.
    Handle logger(Open(u"C:\\Logs\\held.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS));
    ASSERT_TRUE(logger.Ok());
    EXPECT_FALSE(DeleteFileW(u"C:\\Logs\\held.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Moving takes the old name away, so it needs the same sharing as deleting.
    EXPECT_FALSE(MoveFileExW(u"C:\\Logs\\held.txt", u"C:\\Logs\\moved.txt", 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileW(u"c:\\logs\\HELD.TXT")) << "the same file by another spelling";
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  // The same call as before works once the handle is closed.
  EXPECT_TRUE(DeleteFileW(u"C:\\Logs\\held.txt"));
  EXPECT_FALSE(DeleteFileW(u"C:\\Logs\\held.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  MakeFile(u"C:\\Logs\\shared.txt", "x");
  Handle sharing(Open(u"C:\\Logs\\shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
  // Deleting succeeds while the handle is open, because that handle shares deletion.
  EXPECT_TRUE(DeleteFileW(u"C:\\Logs\\shared.txt"));
  EXPECT_FALSE(DeleteFileW(u"C:\\Logs"));
  // A folder is refused as such, not reported as missing.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\Nowhere\\x"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileApi, ReadWriteAppendAndPointers) {
  Handle h(Open(u"C:\\Logs\\rw.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
  ASSERT_TRUE(h.Ok());
  ASSERT_TRUE(Write(h, "hello world"));
  EXPECT_EQ(GetFileSize(h, nullptr), 11u);
  // Offset 6 is the 'w' of "hello world", so the read below returns 5 bytes although 16 are asked
  // for.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
  EXPECT_EQ(std::string(buf, read), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
  EXPECT_EQ(read, 0u) << "end of file reads nothing, successfully";
  // The pointer stands at 11 after the reads, and 11 - 20 lies before the start of the file.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER to{}, now{};
  to.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
  // Cuts the file at the current pointer, which the line before moved to 5; "hello" is left.
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  EXPECT_TRUE(FlushFileBuffers(h));
  // Without an overlapped structure, the place for the byte count is required.
  EXPECT_FALSE(ReadFile(h, buf, 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Append-only access writes at the end wherever the pointer is.
  Handle appender(Open(u"C:\\Logs\\rw.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  EXPECT_FALSE(appender.Ok()) << "the first handle shares nothing";
  // Closed by hand to end its exclusive hold; the value is then reset so that the destructor does
  // not close it a second time.
  CloseHandle(h.h);
  h.h = INVALID_HANDLE_VALUE;
  Handle appender2(Open(u"C:\\Logs\\rw.txt", FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING));
  ASSERT_TRUE(appender2.Ok());
  // Moves to the start on purpose: the "!" must still land after "hello".
  SetFilePointer(appender2, 0, nullptr, FILE_BEGIN);
  ASSERT_TRUE(Write(appender2, "!"));
  // Append access does not include reading.
  EXPECT_FALSE(ReadFile(appender2, buf, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(Root() / "drive_c/Logs/rw.txt"), "hello!");

  // The appender is still open, so the reader has to share writing or it would be refused before
  // reaching the check below.
  Handle reader(Open(u"C:\\Logs\\rw.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A made-up value that no open returned.
  HANDLE bogus = reinterpret_cast<HANDLE>(0x4444);
  EXPECT_FALSE(WriteFile(bogus, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileSize(bogus, nullptr), INVALID_FILE_SIZE);
}

TEST_F(FileApi, FindFilesByPattern) {
  for (const char16_t* name :
       {u"C:\\Logs\\Monday 01 January 2024.txt", u"C:\\Logs\\Analysis.txt", u"C:\\Logs\\notes.log", u"C:\\Logs\\noext"})
    MakeFile(name, "12345");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs\\Sub", nullptr));

  // Runs one search to its end and returns the names in the order found. The error is read right
  // after the first call, before another call can change it. A finished search must end with
  // ERROR_NO_MORE_FILES, which tells the normal end from a failure.
  auto find = [](const char16_t* pattern, DWORD& error) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(qn::ToUtf8(data.cFileName));
    while (FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using Names = std::vector<std::string>;
  struct Case {
    const char16_t* pattern;
    // The order counts: "." and ".." come first, then the names sorted without regard to case, so
    // "noext" stands before "notes.log" and "Sub" comes last.
    Names names;
    // A pattern without a match in an existing folder is a missing file; a folder that does not
    // exist is a missing path. "*.*" also finds names without a dot, and "*." finds just those.
    DWORD error;
  } cases[] = {
      {u"C:\\Logs\\*.*", {".", "..", "Analysis.txt", "Monday 01 January 2024.txt", "noext", "notes.log", "Sub"}, 0},
      {u"C:\\Logs\\*", {".", "..", "Analysis.txt", "Monday 01 January 2024.txt", "noext", "notes.log", "Sub"}, 0},
      {u"C:\\Logs\\*.TXT", {"Analysis.txt", "Monday 01 January 2024.txt"}, 0},
      {u"c:\\logs\\analysis.txt", {"Analysis.txt"}, 0},
      {u"C:\\Logs\\?onday*", {"Monday 01 January 2024.txt"}, 0},
      {u"C:\\Logs\\no*", {"noext", "notes.log"}, 0},
      {u"C:\\Logs\\noext.*", {"noext"}, 0},
      {u"C:\\Logs\\*.", {".", "..", "noext", "Sub"}, 0},
      {u"C:\\Logs\\Sub", {"Sub"}, 0},
      {u"C:\\Logs\\zz*", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\Nowhere\\*.*", {}, ERROR_PATH_NOT_FOUND},
      {u"C:\\Logs\\", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\*", {"Logs"}, 0},  // a drive root has no "." and ".."
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(find(c.pattern, error), c.names) << qn::ToUtf8(c.pattern);
    EXPECT_EQ(error, c.error) << qn::ToUtf8(c.pattern);
  }

  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"C:\\Logs\\Sub", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  h = FindFirstFileW(u"C:\\Logs\\notes.log", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // The five bytes of "12345", with the upper half of the size zero.
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  FindClose(h);
  // The search handle was closed just above, so a second close must fail.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileApi, CreationTimesAreKeptAndCanBeFabricated) {
  const FILETIME created = Ft(2020, 1, 1);
  // The clock is fixed just while the file is made, which gives it a creation time in 2020 that
  // cannot be mistaken for now.
  qn::SetSystemClockForTesting([created] { return created; });
  MakeFile(u"C:\\Logs\\old.txt", "x");
  qn::SetSystemClockForTesting(nullptr);

  // Looks the creation time up through a search, as a number so that times can be compared.
  auto findCreation = [](const char16_t* path) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(path, &data);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    return qn::FileTimeToU64(data.ftCreationTime);
  };
  EXPECT_EQ(findCreation(u"C:\\Logs\\old.txt"), qn::FileTimeToU64(created));

  // Reopening, appending and rewriting keep the creation time.
  {
    // OPEN_ALWAYS finds the file in place, so it must not count as creating it.
    Handle h(Open(u"C:\\Logs\\old.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS));
    SetFilePointer(h, 0, nullptr, FILE_END);
    ASSERT_TRUE(Write(h, "more"));
    FILETIME c{}, w{};
    ASSERT_TRUE(GetFileTime(h, &c, nullptr, &w));
    EXPECT_EQ(qn::FileTimeToU64(c), qn::FileTimeToU64(created));
    EXPECT_GT(qn::FileTimeToU64(w), qn::FileTimeToU64(created)) << "last write is the real time";
  }

  // Tests fabricate old files with SetFileTime.
  MakeFile(u"C:\\Logs\\fabricated.txt");
  const FILETIME older = Ft(2001, 6, 30);
  {
    Handle h(Open(u"C:\\Logs\\fabricated.txt", GENERIC_WRITE, 0, OPEN_EXISTING));
    // The null in the middle leaves the last access time alone.
    ASSERT_TRUE(SetFileTime(h, &older, nullptr, &older));
  }
  EXPECT_EQ(findCreation(u"C:\\Logs\\fabricated.txt"), qn::FileTimeToU64(older));
  Handle reader(Open(u"C:\\Logs\\fabricated.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  FILETIME c{}, w{};
  ASSERT_TRUE(GetFileTime(reader, &c, nullptr, &w));
  EXPECT_EQ(qn::FileTimeToU64(w), qn::FileTimeToU64(older));
  EXPECT_FALSE(SetFileTime(reader, &older, nullptr, nullptr)) << "needs write access";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // A file this layer did not create reports its birth or modification time.
  std::ofstream(Root() / "drive_c/Logs/foreign.txt") << "x";
  FILETIME now;
  // Taken after the file was made, so its creation time can be at most this. The lower bound is
  // the fixed time of 2020.
  GetSystemTimeAsFileTime(&now);
  EXPECT_LE(findCreation(u"C:\\Logs\\foreign.txt"), qn::FileTimeToU64(now));
  EXPECT_GT(findCreation(u"C:\\Logs\\foreign.txt"), qn::FileTimeToU64(created));
}

TEST_F(FileApi, TemporaryFiles) {
  WCHAR temp[MAX_PATH];
  // "C:\Windows\Temp\" has 16 units. Asking for the size counts the NUL as well, 17; a successful
  // call does not, 16.
  EXPECT_EQ(GetTempPathW(0, nullptr), 17u);  // with the NUL
  ASSERT_EQ(GetTempPathW(MAX_PATH, temp), 16u);
  EXPECT_EQ(std::u16string(temp), u"C:\\Windows\\Temp\\");
  // Asking for the path has also made the folder.
  EXPECT_TRUE(fs::is_directory(Root() / "drive_c/Windows/Temp"));

  std::set<std::u16string> names;
  for (int i = 0; i < 20; ++i) {
    WCHAR name[MAX_PATH];
    const UINT number = GetTempFileNameW(temp, u"QTVX", 0, name);
    ASSERT_NE(number, 0u);
    const std::u16string n(name);
    // 16 for the folder, 3 for the prefix, 4 digits and 4 for ".tmp", 27 in all; the extension
    // therefore starts at 23.
    ASSERT_EQ(n.size(), 16u + 3 + 4 + 4);
    EXPECT_EQ(n.substr(0, 19), u"C:\\Windows\\Temp\\QTV") << "three units of the prefix";
    EXPECT_EQ(n.substr(23), u".tmp");
    EXPECT_TRUE(fs::exists(qn::MapWindowsPath(n))) << "created";
    names.insert(n);
  }
  // Each file stays on disk, so later calls have to pass over its number and all twenty names
  // differ.
  EXPECT_EQ(names.size(), 20u);

  WCHAR name[MAX_PATH];
  // A number other than zero is used as given, in hexadecimal, and also returned.
  EXPECT_EQ(GetTempFileNameW(u"C:\\Logs", u"KVR", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::u16string(name), u"C:\\Logs\\KVR1A2B.tmp");
  EXPECT_FALSE(fs::exists(Root() / "drive_c/Logs/KVR1A2B.tmp")) << "a given number creates nothing";
  EXPECT_EQ(GetTempFileNameW(u"C:\\Missing", u"KVR", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // 253 units of folder, a separator and 11 of name make 265, more than MAX_PATH.
  EXPECT_EQ(GetTempFileNameW((u"C:\\" + std::u16string(250, u'a')).c_str(), u"KVR", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(GetTempFileNameW(nullptr, u"KVR", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Threads that make temporary files at the same moment start their search at
// numbers far apart, instead of each trying the ones the others just took.
TEST(TempFileNumbers, NeighbouringThreadsStartFarApartAndEachMovesWithTheClock) {
  constexpr DWORD kTick = 123456;
  std::vector<UINT> starts;
  // Sixteen ids in a row at one and the same tick, the case where numbers taken from the clock
  // alone would all coincide.
  for (DWORD thread = 4000; thread < 4016; ++thread) {
    const UINT start = qn::TempFileNumberStart(kTick, thread);
    EXPECT_LE(start, 0xFFFFu);
    // Five ticks later the start has moved on by five, wrapping around at 0x10000.
    EXPECT_EQ(qn::TempFileNumberStart(kTick + 5, thread), (start + 5) & 0xFFFF) << "time-dependent";
    starts.push_back(start);
  }
  for (size_t a = 0; a < starts.size(); ++a)
    for (size_t b = a + 1; b < starts.size(); ++b) {
      // Distance on a circle of 0x10000 numbers: FF00 and 0100 differ by FE00 one way and by 0200
      // the other, so they are 512 apart and just pass.
      const UINT d = (starts[a] - starts[b]) & 0xFFFF;
      EXPECT_GE(std::min(d, 0x10000 - d), 512u) << "threads " << a << " and " << b;
    }
}

TEST_F(FileApi, Directories) {
  // Makes all three levels at once, unlike CreateDirectoryW, which needs the parent to exist.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Logs\\a\\b\\c", nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(Root() / "drive_c/Logs/a/b/c"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Logs\\a\\b\\c", nullptr), ERROR_ALREADY_EXISTS);
  // The code is both returned and left as the last error.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"Logs\\rel", nullptr), ERROR_BAD_PATHNAME);
  MakeFile(u"C:\\Logs\\file");
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Logs\\file", nullptr), ERROR_FILE_EXISTS);
  // A file in the middle of the path gives another error than a file at its end.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Logs\\file\\sub", nullptr), ERROR_PATH_NOT_FOUND);
  // The path has 253 units, which is below MAX_PATH, but folders have a lower limit.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, (u"C:\\" + std::u16string(250, u'd')).c_str(), nullptr),
            ERROR_FILENAME_EXCED_RANGE);
  // A drive the machine does not have is not made: its paths are not found.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"Q:\\Logs", nullptr), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CreateDirectoryW(u"Q:\\", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(fs::exists(Root() / "drive_q"));
  // One it has takes folders like the system drive.
  fs::create_directory(Root() / "drive_d");
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"D:\\Logs\\a", nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(Root() / "drive_d/Logs/a"));
  // The root of a drive that is there counts as an existing folder; for the missing drive above
  // the same call finds no path.
  EXPECT_FALSE(CreateDirectoryW(u"D:\\", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  struct Case {
    BOOL result;
    DWORD error;
  };
  // The call runs as the argument and its error is read before the next one starts. The error is
  // read after failures only; success is entered as 0.
  auto call = [](BOOL r) { return Case{r, r ? 0 : GetLastError()}; };
  // The order matters, because the entries run from top to bottom: "a" has to be found not empty
  // before the last entry removes the folder "c" inside it.
  const Case cases[] = {
      call(CreateDirectoryW(u"C:\\Logs\\x\\y", nullptr)),  // no parent
      call(CreateDirectoryW(u"C:\\Logs\\a", nullptr)),     // exists
      call(RemoveDirectoryW(u"C:\\Logs\\a")),              // not empty
      call(RemoveDirectoryW(u"C:\\Logs\\file")),           // a file
      call(RemoveDirectoryW(u"C:\\Logs\\zz")),             // missing
      call(RemoveDirectoryW(u"C:\\Logs\\a\\b\\c")),
  };
  const Case expected[] = {{FALSE, ERROR_PATH_NOT_FOUND}, {FALSE, ERROR_ALREADY_EXISTS}, {FALSE, ERROR_DIR_NOT_EMPTY},
                           {FALSE, ERROR_DIRECTORY},      {FALSE, ERROR_FILE_NOT_FOUND}, {TRUE, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].result, expected[i].result) << i;
    EXPECT_EQ(cases[i].error, expected[i].error) << i;
  }
  EXPECT_EQ(GetFileAttributesW(u"C:\\Logs\\a"), FILE_ATTRIBUTE_DIRECTORY);
  // An ordinary file has the archive attribute, not a value of zero.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Logs\\file"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Logs\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileApi, CopyAndMove) {
  MakeFile(u"C:\\Logs\\src.txt", "payload");
  const FILETIME older = Ft(2010, 5, 5);
  {
    Handle h(Open(u"C:\\Logs\\src.txt", GENERIC_WRITE, 0, OPEN_EXISTING));
    // An old write time lets the copy's time be told apart from the moment of copying. The block
    // closes the handle, which shares nothing, before the copy reads the file.
    SetFileTime(h, nullptr, nullptr, &older);
  }
  // TRUE means fail if the target exists: the first copy succeeds, the same call below does not.
  ASSERT_TRUE(CopyFileW(u"C:\\Logs\\src.txt", u"C:\\Logs\\copy.txt", TRUE));
  EXPECT_EQ(ReadAll(Root() / "drive_c/Logs/copy.txt"), "payload");
  EXPECT_FALSE(CopyFileW(u"C:\\Logs\\src.txt", u"C:\\Logs\\copy.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  {
    Handle h(Open(u"C:\\Logs\\copy.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    FILETIME w;
    GetFileTime(h, nullptr, nullptr, &w);
    EXPECT_EQ(qn::FileTimeToU64(w), qn::FileTimeToU64(older)) << "the copy keeps the last write time";
  }
  EXPECT_FALSE(CopyFileW(u"C:\\Logs\\none.txt", u"C:\\Logs\\c2.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Without the replace flag an existing target stops the move and the source stays, which the
  // next move needs.
  EXPECT_FALSE(MoveFileExW(u"C:\\Logs\\src.txt", u"C:\\Logs\\copy.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(u"C:\\Logs\\src.txt", u"C:\\Logs\\copy.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(fs::exists(Root() / "drive_c/Logs/src.txt"));
  // Names match without case, so the target is found to exist, but it is the source itself and
  // must not block the rename.
  EXPECT_TRUE(MoveFileExW(u"C:\\Logs\\copy.txt", u"C:\\Logs\\COPY.TXT", 0)) << "a change of case";
  EXPECT_TRUE(fs::exists(Root() / "drive_c/Logs/COPY.TXT"));
  EXPECT_FALSE(fs::exists(Root() / "drive_c/Logs/copy.txt"));
  EXPECT_FALSE(MoveFileExW(u"C:\\Logs\\COPY.TXT", u"C:\\Logs\\x.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
  // A move put off until the next start is refused rather than done at once.
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}
