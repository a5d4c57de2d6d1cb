/*
 * Checks that events reported through the Win32 calls come back whole from ReadEventLog. A test
 * registers a source, reports through its handle, and then reads the application log as a list of
 * records. Other tests cover refused calls, several processes writing at once, a log with a
 * foreign line in it, and message boxes, which land in the system log unless a hook answers them.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "EventLog.h"
#include "HandleTable.h"
#include "LastError.h"
#include "MachineRootFixture.h"
#include "Error.h"
#include "WinUser.h"

namespace {

class EventLogTest : public MachineRootFixture {};

TEST_F(EventLogTest, ARecordKeepsEveryFieldAndGoesToTheApplicationLog) {
  HANDLE source = RegisterEventSourceW(nullptr, u"Test Source");
  ASSERT_NE(nullptr, source);
  // Tabs, line breaks, backslashes and an empty last string are what a line-based log could lose
  // or split on; each must come back unchanged.
  LPCWSTR strings[] = {u"first\twith tab", u"second\r\nline \\ end", u""};
  BYTE data[] = {0x00, 0x7F, 0xFF};
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 3, 0xC0001234u, nullptr, 3, 3, strings, data));
  // A record without strings must read back as an empty list, not as a list with one empty string.
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
  ASSERT_TRUE(DeregisterEventSource(source));

  const auto records = qn::ReadEventLog(qn::kApplicationLog);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(u"Test Source", records[0].source);
  EXPECT_EQ(EVENTLOG_WARNING_TYPE, records[0].type);
  EXPECT_EQ(3, records[0].category);
  EXPECT_EQ(0xC0001234u, records[0].eventId);
  EXPECT_EQ((std::vector<std::u16string>{strings[0], strings[1], strings[2]}), records[0].strings);
  EXPECT_EQ((std::vector<BYTE>{0x00, 0x7F, 0xFF}), records[0].data);
  // The moment of writing varies from run to run, so only the length of the time stamp is fixed.
  EXPECT_EQ(24u, records[0].timeUtc.size());
  EXPECT_TRUE(records[1].strings.empty());
  EXPECT_TRUE(qn::ReadEventLog(qn::kSystemLog).empty());
}

TEST_F(EventLogTest, BadCallsFailWithoutWriting) {
  HANDLE source = RegisterEventSourceW(nullptr, u"S");
  // One entry that is itself null: the array pointer is valid, its content is not.
  LPCWSTR strings[] = {nullptr};
  struct Case {
    const char* name;
    HANDLE handle;
    WORD type;
    WORD count;
    LPCWSTR* strings;
    DWORD expected;
  };
  const Case cases[] = {
      {"no handle", nullptr, EVENTLOG_ERROR_TYPE, 0, nullptr, ERROR_INVALID_HANDLE},
      {"unknown type", source, 3, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"strings missing", source, EVENTLOG_ERROR_TYPE, 1, nullptr, ERROR_INVALID_PARAMETER},
      {"null string", source, EVENTLOG_ERROR_TYPE, 1, strings, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the error of the previous case, so a call that sets none cannot pass on a stale
    // value.
    SetLastError(0);
    EXPECT_FALSE(ReportEventW(c.handle, c.type, 0, 0, nullptr, c.count, 0, c.strings, nullptr));
    EXPECT_EQ(c.expected, GetLastError());
  }
  // Four bytes of data are announced with a null data pointer.
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 0, 4, nullptr, nullptr));
  EXPECT_EQ(nullptr, RegisterEventSourceW(nullptr, u""));
  // A source on another computer is refused.
  EXPECT_EQ(nullptr, RegisterEventSourceW(u"\\\\other", u"S"));
  EXPECT_TRUE(DeregisterEventSource(source));
  // The first call gave the handle up, so a second one finds it invalid.
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_TRUE(qn::ReadEventLog(qn::kApplicationLog).empty());
}

TEST_F(EventLogTest, RecordsOfSeveralProcessesNeverInterleave) {
  constexpr int kProcesses = 4, kRecords = 300;
  // Long texts make each record large, so that writes cut in two or mixed between processes would
  // show up in the comparison below.
  const std::u16string longText(3000, u'x');
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The sources are named writer0 to writer3; the last digit later tells whose record it is.
      HANDLE source = RegisterEventSourceW(nullptr, (u"writer" + std::u16string(1, u'0' + p)).c_str());
      for (int i = 0; i < kRecords; ++i) {
        LPCWSTR strings[] = {longText.c_str()};
        // The loop counter serves as event id and so as sequence number. Children leave with _exit
        // so that they do not run the parent's exit handlers or go on with the test run; status 1
        // reaches the parent through waitpid.
        if (!ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, i, nullptr, 1, 0, strings, nullptr)) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  // All writers must have ended before the log is read, or the count of 4 * 300 = 1200 could fall
  // short.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto records = qn::ReadEventLog(qn::kApplicationLog);
  ASSERT_EQ(static_cast<size_t>(kProcesses * kRecords), records.size());
  std::vector<DWORD> next(kProcesses, 0);
  for (const auto& record : records) {
    const int writer = record.source.back() - u'0';
    // Records of different writers may alternate, but each writer's ids must run 0, 1, 2 and so on
    // without a gap.
    ASSERT_EQ(next[writer]++, record.eventId);  // each writer's records whole and in order
    ASSERT_EQ(longText, record.strings.at(0));
  }
}

TEST_F(EventLogTest, ADamagedLogNamesItsFileAndLine) {
  HANDLE source = RegisterEventSourceW(nullptr, u"S");
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
  DeregisterEventSource(source);
  std::ofstream(qn::EventLogFile(qn::kApplicationLog), std::ios::app) << "not a record\n";
  try {
    qn::ReadEventLog(qn::kApplicationLog);
    FAIL() << "a damaged log was read";
  } catch (const qn::Error& e) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_EVENTLOG_FILE_CORRUPT), e.Result());
    EXPECT_NE(std::string::npos, std::string(e.what()).find(qn::EventLogFile(qn::kApplicationLog).string()));
    EXPECT_NE(std::string::npos, std::string(e.what()).find("line 2"));
  }
}

TEST_F(EventLogTest, AMessageBoxGoesToTheSystemLogOrToTheHook) {
  // With no hook set the call answers IDOK at once and leaves a record with the caption first and
  // the text second.
  EXPECT_EQ(IDOK, MessageBoxW(nullptr, u"Could not open Service Manager", u"QnSvc", MB_OK));
  const auto records = qn::ReadEventLog(qn::kSystemLog);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(u"Application Popup", records[0].source);
  EXPECT_EQ(26u, records[0].eventId);
  EXPECT_EQ((std::vector<std::u16string>{u"QnSvc", u"Could not open Service Manager"}), records[0].strings);

  std::u16string seen;
  qn::SetMessageBoxHookForTesting([&](std::u16string_view text, std::u16string_view caption, UINT) {
    seen = std::u16string(caption) + u"|" + std::u16string(text);
    return IDNO;
  });
  EXPECT_EQ(IDNO, MessageBoxW(nullptr, u"text", u"caption", MB_YESNO));
  // The hook holds a reference to the local variable seen, so it must be removed before the test
  // returns.
  qn::SetMessageBoxHookForTesting(nullptr);
  EXPECT_EQ(u"caption|text", seen);
  // Still one record: the box answered by the hook was not logged.
  EXPECT_EQ(1u, qn::ReadEventLog(qn::kSystemLog).size());
}

}  // namespace
