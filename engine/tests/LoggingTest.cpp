// The logging object over the real transaction library, the real mailer and
// an SMTP server on loopback, with the system clock replaced: a day's work
// logged into the day's file, the switch at midnight, old logs deleted, the
// status mail with the first 20 failures, the registry snapshot; the options
// reaching the logger; the wiring to the transaction manager; a prompt stop.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Atl.h"
#include "CTVLogging.h"
#include "CdoErrors.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"
#include "Registry.h"
#include "SmtpTestServer.h"
#include "Win32.h"

using namespace qn::engine;

namespace {

// The trailing backslash lets the helpers append a file name directly.
constexpr char16_t kFolder[] = u"C:\\Logs\\";
// Given to the mailer so that the logs and mails can be searched for it afterwards.
constexpr char16_t kPassword[] = u"S3cret pass";
// The watcher compares whole titles, so this must equal the logged title exactly or the midnight
// wait runs into its timeout.
constexpr char16_t kStatusTitle[] = u"Sending daily status update mail";

// The fields of tm count years from 1900 and months from 0, so March 2008 is stored as year 108,
// month 2. timegm reads them as UTC whatever the TZ setting.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// A FILETIME counts steps of 100 nanoseconds from 1601, so the Unix seconds are first shifted to
// that epoch and then multiplied by ten million.
FILETIME FileTimeOf(std::time_t t) {
  return qn::U64ToFileTime(static_cast<ULONGLONG>(t + qn::kFileTimeUnixEpochSeconds) * 10000000ULL);
}

std::u16string Text(BSTR value) { return value ? std::u16string(value, SysStringLen(value)) : std::u16string(); }

// Cuts each UTF-16 unit to one char, which is right for ASCII text such as the password it is used
// on.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Leaves an empty file with the given creation time; the access and write times are not set.
// CREATE_NEW makes a name that is already there a failure. An ASSERT here leaves only this helper,
// and the calling test goes on.
void MakeFile(const std::u16string& name, std::time_t created) {
  HANDLE file = ::CreateFileW((kFolder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const FILETIME time = FileTimeOf(created);
  EXPECT_TRUE(::SetFileTime(file, &time, nullptr, nullptr));
  ::CloseHandle(file);
}

// A directory counts as existing too, and a failed lookup of whatever kind reads as missing.
bool Exists(const std::u16string& name) {
  return ::GetFileAttributesW((kFolder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The log file as text (UTF-16LE, as the logger writes it); empty when missing.
std::u16string ReadLog(const std::u16string& name) {
  // Sharing for writing lets the file be read while another handle still has it open for writing.
  HANDLE file = ::CreateFileW((kFolder + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::u16string text;
  // ReadFile counts bytes, so half of its count is the number of UTF-16 units to append. A
  // successful read of zero bytes marks the end of the file.
  char16_t buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read / 2);
  ::CloseHandle(file);
  return text;
}

// The mail body with its quoted-printable transfer encoding undone.
std::string DecodedBody(const std::string& mail) {
  const std::string body = MailBody(mail);
  std::string text;
  // An equals sign before CR LF is a soft line break and vanishes; before two hex digits it stands
  // for one byte, so "=3D" becomes "=". Adding 2 to i, plus the loop's own step, passes all three
  // characters. An equals sign with fewer than two characters after it is dropped.
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '=') {
      text += body[i];
    } else if (body.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (i + 2 < body.size()) {
      text += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  return text;
}

// The search resumes one character after each hit, so overlapping hits count: "aaa" holds "aa"
// twice.
size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Sets an event once a transaction of the given title is delivered in a
// status other than pending.
class CTitleWatcher : public CComObjectRootEx<CComMultiThreadModel>, public IQnTransactionManagerObserver {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CTitleWatcher)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    // A manual-reset event stays set, so a delivery that comes before the test starts to wait is
    // not lost.
    m_seen = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return m_seen ? S_OK : E_FAIL;
  }
  void FinalRelease() { ::CloseHandle(m_seen); }

  // Answers S_OK even when a getter fails or the title is another one, so the watcher never
  // reports an error to the manager. In progress also counts as a status other than pending.
  STDMETHOD(put_ModifiedTransaction)(IQnTransaction* pTransaction) override {
    CComBSTR title;
    TransactionStatus status = TSPending;
    if (SUCCEEDED(pTransaction->get_Title(&title)) && SUCCEEDED(pTransaction->get_Status(&status)) &&
        Text(title) == m_title && status != TSPending)
      ::SetEvent(m_seen);
    return S_OK;
  }
  STDMETHOD(put_AddedTransaction)(IQnTransaction*) override { return S_OK; }
  STDMETHOD(put_RemovedTransaction)(IQnTransaction*) override { return S_OK; }

  // Read during deliveries without a lock, so it has to be set before the watcher is handed to
  // Observe.
  std::u16string m_title;
  HANDLE m_seen = nullptr;
};

// Gives each test a transaction manager and a clock it can move. The engine's clock reads m_now,
// so assigning to m_now moves time for the logging object. Tests build that object with
// CreateLogging, direct its mail with MailThrough, produce work with Log and call Flush before
// they check or move the clock.
class LoggingTest : public EngineTestEnvironment {
 protected:
  void SetUp() override {
    EngineTestEnvironment::SetUp();
    // File names and mail lines carry calendar times; with the zone fixed to UTC they agree with
    // the values from Utc on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // The transaction library and the mailer register their own COM classes through their exported
    // entry point. This must come before the manager is created below. The library handles are not
    // closed, so the code stays loaded for the objects made from it.
    for (const char* path : {QN_LEDGERLINE_LIBRARY, QN_CDO_LIBRARY}) {
      void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(library, nullptr) << dlerror();
      auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
      ASSERT_NE(registerServer, nullptr);
      ASSERT_EQ(registerServer(), S_OK);
    }
    // The function captures this fixture and reads m_now at each call, so a new time takes effect
    // at once.
    qn::SetSystemClockForTesting([this] { return FileTimeOf(m_now.load()); });
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, kFolder, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(CreateEngineObject(CLSID_QnTransactionManager, &m_manager), S_OK);
  }

  void TearDown() override {
    m_manager.Release();
    // The clock function points into this fixture and must be gone before the fixture is
    // destroyed.
    qn::SetSystemClockForTesting(nullptr);
    EngineTestEnvironment::TearDown();
  }

  // A logging object whose C++ side the test can reach, logging into kFolder.
  CComPtr<CComObject<CTVLogging>> CreateLogging() {
    CComObject<CTVLogging>* raw = nullptr;
    EXPECT_EQ(CComObject<CTVLogging>::CreateInstance(&raw), S_OK);
    // CreateInstance hands out an object with no references yet; this pointer takes the first one
    // and so owns it.
    CComPtr<CComObject<CTVLogging>> logging(raw);
    if (!logging) return logging;
    CComPtr<ITVLoggingOptions> options;
    EXPECT_EQ(logging->get_Options(&options), S_OK);
    // Put without the trailing backslash, so the helpers' kFolder matches only because the options
    // object adds it.
    EXPECT_EQ(options->put_Location(CComBSTR(u"C:\\Logs")), S_OK);
    EXPECT_EQ(options->put_MailRecipient(CComBSTR(u"admin@example.org")), S_OK);
    // After the reload the logger's file lies in the folder just put.
    EXPECT_EQ(logging->ReloadOptions(), S_OK);
    return logging;
  }

  // Points the logging object's mailer at the test's SMTP server; answers
  // the mailer's options (null on failure).
  CComPtr<ITVMailerOptions> MailThrough(CComObject<CTVLogging>* logging, SmtpTestServer& server) {
    // The chain stops at the first failing call and answers null, so callers check a single
    // result. The settings belong to this logging object's own mailer and have to be made again
    // for each new one.
    CComPtr<ITVMailer> mailer;
    CComPtr<ITVMailerOptions> options;
    if (FAILED(logging->get_Mailer(&mailer)) || FAILED(mailer->get_Options(&options)) ||
        FAILED(options->put_Server(CComBSTR(u"127.0.0.1"))) ||
        FAILED(options->put_Port(static_cast<USHORT>(server.Port()))) || FAILED(options->put_Timeout(5)))
      return {};
    return options;
  }

  // Ends with every delivery of the manager made: Unobserve delivers what is queued.
  void Flush() {
    CComPtr<IQnTransactionManagerObserver> observer;
    // This observer has no work to do; it is there to obtain a connection that can be unobserved.
    ASSERT_EQ(CreateEngineObject(CLSID_QnTransactionManagerObserver, &observer), S_OK);
    ULONG connection = 0;
    ASSERT_EQ(m_manager->Observe(observer, &connection), S_OK);
    ASSERT_EQ(m_manager->Unobserve(connection), S_OK);
  }

  // The status is put last, so the title, the mailbox and any error code are already in place when
  // the transaction turns final. The HRESULT property is added for failure codes only. On failure
  // the result is null, which callers that ignore it never notice beyond the failed expectation.
  CComPtr<IQnTransaction2> Log(const std::u16string& title, TransactionStatus status, HRESULT hr = S_OK) {
    CComPtr<IQnTransaction> started;
    EXPECT_EQ(m_manager->StartTransaction(&started), S_OK);
    CComQIPtr<IQnTransaction2> transaction(started);
    EXPECT_TRUE(transaction);
    if (!transaction) return transaction;
    EXPECT_EQ(transaction->put_Title(CComBSTR(std::u16string_view(title))), S_OK);
    EXPECT_EQ(transaction->put_Property(CComBSTR(u"Mailbox"), CComVariant(u"alice")), S_OK);
    if (FAILED(hr)) {
      EXPECT_EQ(transaction->put_Property(CComBSTR(u"HRESULT"), CComVariant(static_cast<LONG>(hr))), S_OK);
    }
    EXPECT_EQ(transaction->put_Status(status), S_OK);
    return transaction;
  }

  // One second before midnight, so a logging object created at this time has a short wait for the
  // switch. Atomic because the clock may be asked from another thread while a test sets it.
  std::atomic<std::time_t> m_now{Utc(2008, 3, 12, 23, 59, 59)};  // a Wednesday
  CComPtr<IQnTransactionManager2> m_manager;
};

TEST_F(LoggingTest, ADayIsLoggedSwitchedAtMidnightCleanedUpAndReportedByMail) {
  SmtpTestServer server(m_root / "smtp", {});
  ASSERT_GT(server.Port(), 0);
  const std::time_t today = m_now.load();
  // The retention period defaults to 30 days. The files aged 40 and 31 days are past it and the
  // one aged 2 days is not. notes.txt is the oldest of all, yet must stay, which shows that age
  // alone does not condemn a file.
  MakeFile(u"Monday 07 January 2008.txt", today - 40 * 86400);
  MakeFile(u"Analysis.txt", today - 31 * 86400);
  MakeFile(u"notes.txt", today - 400 * 86400);
  MakeFile(u"Monday 10 March 2008.txt", today - 2 * 86400);

  CComPtr<CComObject<CTVLogging>> logging = CreateLogging();
  ASSERT_TRUE(logging);
  CComPtr<ITVMailerOptions> mailerOptions = MailThrough(logging, server);
  ASSERT_TRUE(mailerOptions);
  ASSERT_EQ(mailerOptions->put_Password(CComBSTR(kPassword)), S_OK);

  CComPtr<ITVStatistics> statistics;
  ASSERT_EQ(CreateEngineObject(CLSID_TVStatistics, &statistics), S_OK);
  // These totals come back in the midnight mail as they stand, since no earlier report exists to
  // subtract. The 2048 bytes appear there as 2.00KB.
  ASSERT_EQ(statistics->BumpMessagesAnalysed(7), S_OK);
  ASSERT_EQ(statistics->BumpAttachmentsZipped(3), S_OK);
  ASSERT_EQ(statistics->BumpAttachmentsZippedSS(2048), S_OK);
  ASSERT_EQ(logging->put_Statistics(statistics), S_OK);
  // From here on the logger is started and observes the manager, so this has to precede the day's
  // transactions.
  ASSERT_EQ(logging->put_TransactionManager(m_manager), S_OK);

  CComObject<CTitleWatcher>* watcherRaw = nullptr;
  ASSERT_EQ(CComObject<CTitleWatcher>::CreateInstance(&watcherRaw), S_OK);
  CComPtr<CComObject<CTitleWatcher>> watcher(watcherRaw);
  watcher->m_title = kStatusTitle;
  ULONG watching = 0;
  ASSERT_EQ(m_manager->Observe(watcher, &watching), S_OK);

  // The day: finished work and 25 failures, of which the first 20 are kept.
  Log(u"Processed mailbox alice", TSComplete);
  // Adding 100 keeps the numbers at three digits, 101 to 125. No title is then the beginning of
  // another, and "Failure 1" occurs once in each.
  for (int i = 1; i <= 25; ++i) {
    const std::string title = "Failure " + std::to_string(100 + i);
    Log(std::u16string(title.begin(), title.end()), TSError, E_ACCESSDENIED);
  }
  // Everything must be delivered while the clock still says Wednesday; work delivered after the
  // switch could land in Thursday's file.
  Flush();

  // Two seconds further the date is Thursday, which sets off the switch, the clean-up and the
  // mail.
  m_now = Utc(2008, 3, 13, 0, 0, 1);
  // The minute is an upper bound only; the wait ends as soon as the status mail's transaction is
  // seen to leave pending.
  ASSERT_EQ(::WaitForSingleObject(watcher->m_seen, 60000), WAIT_OBJECT_0);
  ASSERT_EQ(m_manager->Unobserve(watching), S_OK);

  // The snapshot moved on: the next report counts from the midnight figures,
  // and the errors mailed are no longer listed.
  ASSERT_EQ(statistics->BumpMessagesAnalysed(2), S_OK);
  EXPECT_EQ(logging->SendDailyStatusUpdate(), S_OK);
  // A mail that cannot go out fails the run with the mailer's code.
  CComPtr<ITVLoggingOptions> options;
  ASSERT_EQ(logging->get_Options(&options), S_OK);
  ASSERT_EQ(options->put_MailRecipient(CComBSTR(u"")), S_OK);
  EXPECT_EQ(logging->SendDailyStatusUpdate(), CDO_E_RECIPIENT_MISSING);

  // Null does unwire the manager although the answer is E_NOTIMPL, so this code is the expected
  // outcome.
  EXPECT_EQ(logging->put_TransactionManager(nullptr), E_NOTIMPL);
  logging.Release();  // waits for the midnight thread, and so for its mail

  // The day's file holds the day; the new day's file the night's work.
  const std::u16string day = ReadLog(u"Wednesday 12 March 2008.txt");
  EXPECT_NE(day.find(u"Processed mailbox alice"), std::u16string::npos);
  EXPECT_NE(day.find(u"Failure 125"), std::u16string::npos);
  EXPECT_EQ(day.find(u"Deleting old log files"), std::u16string::npos);
  const std::u16string night = ReadLog(u"Thursday 13 March 2008.txt");
  // The clean-up belongs to the new day: its lines stand in Thursday's file and, as checked above,
  // not in Wednesday's.
  EXPECT_NE(night.find(u"Deleting old log files"), std::u16string::npos);
  EXPECT_NE(night.find(u"Deleting log file C:\\Logs\\Monday 07 January 2008.txt"), std::u16string::npos);
  EXPECT_EQ(night.find(u"Processed mailbox alice"), std::u16string::npos);
  EXPECT_EQ((day + night).find(kPassword), std::u16string::npos);

  EXPECT_FALSE(Exists(u"Monday 07 January 2008.txt"));
  EXPECT_FALSE(Exists(u"Analysis.txt"));
  EXPECT_TRUE(Exists(u"notes.txt"));
  EXPECT_TRUE(Exists(u"Monday 10 March 2008.txt"));

  // The midnight mail and the one asked for by hand; the attempt without a recipient never reached
  // the server.
  ASSERT_EQ(server.Received(), 2);
  std::string midnight = DecodedBody(server.Message(1));
  std::string later = DecodedBody(server.Message(2));
  // The midnight mail is sent by the object's own thread, so the test does not rely on the order
  // of arrival. The mail that speaks of a number of errors is the midnight one.
  if (midnight.find("number of errors") == std::string::npos) std::swap(midnight, later);
  // Subject and recipient are the same in both mails, so it does not matter which of them is
  // message 1.
  EXPECT_EQ(MailHeader(server.Message(1), "Subject"), "Daily Update");
  EXPECT_EQ(MailHeader(server.Message(1), "To"), "admin@example.org");
  EXPECT_EQ(midnight.rfind("This is your daily status update mail from Quenmar Tarvel.", 0), 0u);
  EXPECT_NE(midnight.find("Quenmar Tarvel activity today:\r\n\r\nMessages Analysed: 7\r\n"), std::string::npos);
  EXPECT_NE(midnight.find("Attachments Zipped: 3\r\n"), std::string::npos);
  // The same label appears twice in a report, first with the number of attachments and then with
  // the bytes saved.
  EXPECT_NE(midnight.find("Attachments Zipped: 2.00KB\r\n"), std::string::npos);
  EXPECT_NE(midnight.find("Quenmar Tarvel experienced a number of errors today. The first 20 are listed below."),
            std::string::npos);
  // Failures 101 to 120 each match once, which gives 20; a 21st entry would raise the count.
  EXPECT_EQ(Count(midnight, "Failure 1"), 20u);
  EXPECT_LT(midnight.find("Failure 101"), midnight.find("Failure 120"));
  EXPECT_EQ(midnight.find("Failure 121"), std::string::npos);
  EXPECT_EQ(midnight.find("Processed mailbox"), std::string::npos);
  EXPECT_NE(later.find("Messages Analysed: 2\r\n"), std::string::npos);
  EXPECT_NE(later.find("Attachments Zipped: 0\r\n"), std::string::npos);
  EXPECT_NE(later.find("Quenmar Tarvel experienced zero errors today."), std::string::npos);
  EXPECT_EQ((midnight + later).find(Narrow(kPassword)), std::string::npos);

  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Last Mailed Statistics", KEY_READ),
            ERROR_SUCCESS);
  ULONGLONG value = 0;
  DWORD type = 0;
  DWORD size = sizeof(value);
  ASSERT_EQ(::RegQueryValueExW(key, u"MessagesAnalysed", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  // The snapshot holds running totals, not differences: 7 up to midnight and 2 after it make 9.
  // The next report would subtract this 9 from the live counter.
  EXPECT_EQ(value, 9u);
  // The call overwrites size with the length it returned, so it is set again before the next
  // query.
  size = sizeof(value);
  ASSERT_EQ(::RegQueryValueExW(key, u"AttachmentsZippedSS", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 2048u);
}

// The whole mail, byte for byte, for days with 0, 19, 20 and 25 failures and
// for each choice of its two texts; with both off no mail goes out.
TEST_F(LoggingTest, TheStatusMailIsExactlyTheDaysReport) {
  SmtpTestServer server(m_root / "smtp", {});
  ASSERT_GT(server.Port(), 0);
  // Noon keeps the midnight run far away, so the only mail in each case is the one requested. It
  // also fixes the time shown in each error line.
  m_now = Utc(2008, 3, 12, 12, 0, 0);
  const std::string head =
      "This is your daily status update mail from Quenmar Tarvel. To stop receiving this mail, use the options in "
      "the logging tab of the configuration application. Please see your product documentation for more "
      "information.\r\n\r\n";
  // Sizes change unit with their magnitude: 1536 bytes read 1.50KB, 1048576 bytes read 1.00MB, and
  // zero is still given as 0.00KB.
  const std::string statisticsText =
      "Quenmar Tarvel activity today:\r\n\r\n"
      "Messages Analysed: 7\r\n"
      "Attachments Analysed: 11\r\n"
      "Attachments Zipped: 3\r\n"
      "Attachments Deleted: 0\r\n"
      "Items Deleted: 2\r\n"
      "Internet Headers Removed: 0\r\n"
      "HTML Formatting Removed: 5\r\n"
      "\r\nThe following savings were achieved:\r\n\r\n"
      "Attachments Deleted: 0.00KB\r\n"
      "Attachments Zipped: 2.00KB\r\n"
      "HTML Formatting Removed: 1.00MB\r\n"
      "Internet Headers Removed: 0.00KB\r\n"
      "Items Deleted: 1.50KB\r\n";
  const std::string few = "Quenmar Tarvel experienced the following errors today:\r\n\r\n";
  const std::string many =
      "Quenmar Tarvel experienced a number of errors today. The first 20 are listed below. Please examine the "
      "product log file for more information on these errors\r\n\r\n";
  // The clock stands still during a case, so all entries carry the same time and differ only in
  // the number, starting at 101.
  const auto listed = [](int count) {
    std::string lines;
    for (int i = 1; i <= count; ++i)
      lines += "ERROR:\t3/12/2008 12:00:00 PM,\talice,\tFailure " + std::to_string(100 + i) + "\r\n\r\n";
    return lines;
  };
  const std::string none = "Quenmar Tarvel experienced zero errors today.";
  struct Case {
    int failures;
    bool errors;
    bool statistics;
    std::string body;  // empty: no mail
  };
  // The boundary lies between 19 and 20: twenty failures already get the text about the first 20,
  // although none is left out. With errors off, the failures go unmentioned but the blank lines
  // after the statistics remain.
  const Case cases[] = {
      {0, true, true, head + statisticsText + "\r\n\r\n" + none},
      {19, true, true, head + statisticsText + "\r\n\r\n" + few + listed(19)},
      {20, true, true, head + statisticsText + "\r\n\r\n" + many + listed(20)},
      {25, true, true, head + statisticsText + "\r\n\r\n" + many + listed(20)},
      {3, true, false, head + "\r\n\r\n" + few + listed(3)},
      {0, true, false, head + "\r\n\r\n" + none},
      {3, false, true, head + statisticsText + "\r\n\r\n"},
      {3, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures, errors " + (c.errors ? "on" : "off") + ", statistics " +
                 (c.statistics ? "on" : "off"));
    // Each day is the first report: no snapshot yet.
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Last Mailed Statistics");
    // A new logging object for each case starts with no failures collected from the case before.
    CComPtr<CComObject<CTVLogging>> logging = CreateLogging();
    ASSERT_TRUE(logging);
    CComPtr<ITVLoggingOptions> options;
    ASSERT_EQ(logging->get_Options(&options), S_OK);
    // These two choices are put after the reload in CreateLogging and still govern the report.
    ASSERT_EQ(options->put_MailErrors(c.errors ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_EQ(options->put_MailStatistics(c.statistics ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_TRUE(MailThrough(logging, server));

    CComPtr<ITVStatistics> statistics;
    ASSERT_EQ(CreateEngineObject(CLSID_TVStatistics, &statistics), S_OK);
    ASSERT_EQ(statistics->BumpMessagesAnalysed(7), S_OK);
    ASSERT_EQ(statistics->BumpAttachmentsAnalysed(11), S_OK);
    ASSERT_EQ(statistics->BumpAttachmentsZipped(3), S_OK);
    ASSERT_EQ(statistics->BumpAttachmentsZippedSS(2048), S_OK);
    ASSERT_EQ(statistics->BumpItemsDeleted(2), S_OK);
    ASSERT_EQ(statistics->BumpItemsDeletedSS(1536), S_OK);
    ASSERT_EQ(statistics->BumpHTMLFormattingRemoved(5), S_OK);
    ASSERT_EQ(statistics->BumpHTMLFormattingRemovedSS(1048576), S_OK);
    ASSERT_EQ(logging->put_Statistics(statistics), S_OK);
    ASSERT_EQ(logging->put_TransactionManager(m_manager), S_OK);

    Log(u"Processed mailbox alice", TSComplete);
    for (int i = 1; i <= c.failures; ++i) {
      const std::string title = "Failure " + std::to_string(100 + i);
      Log(std::u16string(title.begin(), title.end()), TSError, E_ACCESSDENIED);
    }
    Flush();
    // One server serves all the cases, so its count is compared with the count before the report.
    const int before = server.Received();
    EXPECT_EQ(logging->SendDailyStatusUpdate(), S_OK);
    // The manager outlives the case, so this object is detached before the next case logs its
    // work.
    EXPECT_EQ(logging->put_TransactionManager(nullptr), E_NOTIMPL);
    logging.Release();
    if (c.body.empty()) {
      // With both texts off the report still succeeds; it just sends nothing.
      EXPECT_EQ(server.Received(), before);
      continue;
    }
    ASSERT_EQ(server.Received(), before + 1);
    // Messages are numbered from 1, so this is the one that has just arrived.
    const std::string mail = server.Message(before + 1);
    EXPECT_EQ(MailHeader(mail, "Subject"), "Daily Update");
    // On the wire the message's last line ends in CR LF like every other.
    EXPECT_EQ(DecodedBody(mail), c.body.ends_with("\r\n") ? c.body : c.body + "\r\n");
  }
}

TEST_F(LoggingTest, OptionsReachTheLoggerAndTheManagerIsWiredAndUnwired) {
  CComPtr<CComObject<CTVLogging>> logging = CreateLogging();
  ASSERT_TRUE(logging);
  CComPtr<ITVLoggingOptions> options;
  CComPtr<ITransactionLogger> logger;
  ASSERT_EQ(logging->get_Options(&options), S_OK);
  ASSERT_EQ(logging->get_TransactionLogger(&logger), S_OK);
  CComBSTR fileName;
  ASSERT_EQ(logger->get_FileName(&fileName), S_OK);
  // The name is made of weekday, day, month and year on the replaced clock.
  EXPECT_EQ(Text(fileName), u"C:\\Logs\\Wednesday 12 March 2008.txt");

  // Created: the logger has today's file but neither manager nor start.
  VARIANT_BOOL on = VARIANT_TRUE;
  // The variable starts as true, so a getter that writes nothing would fail the check.
  ASSERT_EQ(logger->get_Started(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  CComPtr<IQnTransactionManager2> held;
  ASSERT_EQ(logging->get_TransactionManager(&held), S_OK);
  EXPECT_FALSE(held);
  CComPtr<ITVStatistics> statistics;
  ASSERT_EQ(logging->get_Statistics(&statistics), S_OK);
  EXPECT_FALSE(statistics);
  // Without the live counters the report cannot be made.
  ASSERT_EQ(logging->put_TransactionManager(m_manager), S_OK);
  // Wiring a manager without counters is accepted; the lack shows only when a report is asked for.
  EXPECT_EQ(logging->SendDailyStatusUpdate(), E_POINTER);

  ASSERT_EQ(options->put_Location(CComBSTR(u"D:\\Elsewhere")), S_OK);
  ASSERT_EQ(options->put_LogTransactions(VARIANT_FALSE), S_OK);
  ASSERT_EQ(options->put_LogErrors(VARIANT_FALSE), S_OK);
  // The day moves together with the folder, so one reload has to renew both halves of the file
  // name.
  m_now = Utc(2008, 3, 13, 0, 0, 1);
  ASSERT_EQ(logging->ReloadOptions(), S_OK);  // a folder that does not exist is no failure
  // Frees the former string before its address is handed out to be overwritten.
  fileName.Empty();
  ASSERT_EQ(logger->get_FileName(&fileName), S_OK);
  EXPECT_EQ(Text(fileName), u"D:\\Elsewhere\\Thursday 13 March 2008.txt");
  ASSERT_EQ(logger->get_LogTransactions(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  ASSERT_EQ(logger->get_LogErrors(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  VARIANT_BOOL paused = VARIANT_TRUE;
  // The reload must not leave the logger paused.
  ASSERT_EQ(logger->get_Paused(&paused), S_OK);
  EXPECT_EQ(paused, VARIANT_FALSE);

  // Wired again with the same manager: observed anew, logger restarted.
  ASSERT_EQ(logging->put_TransactionManager(m_manager), S_OK);
  ASSERT_EQ(logging->get_TransactionManager(&held), S_OK);
  EXPECT_TRUE(held.IsEqualObject(m_manager));
  ASSERT_EQ(logger->get_Started(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  CComPtr<IQnTransactionManager2> loggerManager;
  ASSERT_EQ(logger->get_TransactionManager(&loggerManager), S_OK);
  EXPECT_TRUE(loggerManager.IsEqualObject(m_manager));

  // Null ends the observation and stops the logger; the logger will not
  // start without a manager.
  EXPECT_EQ(logging->put_TransactionManager(nullptr), E_NOTIMPL);
  // The getter overwrites the pointer, so the reference from the previous read has to be given up
  // first.
  held.Release();
  ASSERT_EQ(logging->get_TransactionManager(&held), S_OK);
  EXPECT_FALSE(held);
  ASSERT_EQ(logger->get_Started(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  EXPECT_EQ(logging->SendDailyStatusUpdate(), E_POINTER);
}

// Created just after midnight, the object waits almost a day; its release
// ends the wait at once instead of waiting it out.
TEST_F(LoggingTest, ReleaseEndsTheMidnightWaitAtOnce) {
  // One second past midnight leaves 86399 seconds to the next one.
  m_now = Utc(2008, 3, 13, 0, 0, 1);
  for (int i = 0; i < 3; ++i) {
    // The pointer goes out of scope at the end of each round, and that is the release under test.
    // No time is measured: a release that waited out the day would simply keep the test from
    // ending.
    CComPtr<ITVLogging> logging;
    ASSERT_EQ(CreateEngineObject(CLSID_TVLogging, &logging), S_OK);
    ASSERT_EQ(logging->put_TransactionManager(m_manager), S_OK);
    EXPECT_EQ(logging->put_TransactionManager(nullptr), E_NOTIMPL);
  }
}

}  // namespace
