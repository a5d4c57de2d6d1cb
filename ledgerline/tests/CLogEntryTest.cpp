/*
 * Checks the text the logger makes of a transaction: its log line, its error report, and both
 * together as an entry in the file. The fixture fixes the clock and creates a new logger for each
 * test, so that expected strings can hold an exact time and no columns carry over. Helpers build a
 * transaction and read its line or report back as a plain string. Most tests ask the logger for
 * the text directly; the last one hands it transactions as an observer and reads the file that
 * pausing writes.
 */
#include <gtest/gtest.h>

#include <string>

#include "Atl.h"
#include "Com.h"
#include "LedgerlineLib.h"
#include "LedgerlineTestMachine.h"
#include "OleAuto.h"
#include "TimeApi.h"
#include "WideString.h"

namespace {

// Ends with the tab after "Operation:", so an expected report continues with the transaction's
// title.
constexpr char16_t kReportHead[] = u"The product has experienced the following error:\r\n\r\nOperation:\t";

class LogEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2024-03-05 14:07:09 UTC, 3:07:09 PM in Berlin.
    SYSTEMTIME when{2024, 3, 2, 5, 14, 7, 9, 0};
    // The 2 before the 5 in the initializer is the day of the week, which SystemTimeToFileTime
    // ignores; the 5 is the day of the month.
    FILETIME clock{};
    ASSERT_TRUE(SystemTimeToFileTime(&when, &clock));
    // The time is captured by value because the function is called long after this method's locals
    // are gone.
    qn::SetSystemClockForTesting([clock] { return clock; });
    ASSERT_EQ(m_logger.CoCreateInstance(CLSID_TransactionLogger), S_OK);
  }
  // The clock is set for the process, not for the fixture; left in place, it would also fix the
  // time for tests that run later.
  void TearDown() override { qn::SetSystemClockForTesting(nullptr); }

  // The checks here are EXPECT and not ASSERT because a failing ASSERT returns without a value,
  // which does not compile in a function that has to return one. The same holds for the helpers
  // below.
  CComPtr<IQnTransaction2> Transaction(const char16_t* title, TransactionStatus status) {
    CComPtr<IQnTransaction2> transaction;
    EXPECT_EQ(transaction.CoCreateInstance(CLSID_QnTransaction), S_OK);
    transaction->put_Title(CComBSTR(title));
    transaction->put_Status(status);
    return transaction;
  }
  // A null string becomes an empty one, so a caller that expects a failure can compare with u"".
  // The length comes from the BSTR itself, so a NUL inside the text would not cut the comparison
  // short.
  std::u16string Line(IQnTransaction2* transaction, HRESULT expected = S_OK) {
    CComBSTR line;
    EXPECT_EQ(m_logger->get_LoggerLine(transaction, &line), expected);
    return line ? std::u16string(line, line.Length()) : std::u16string();
  }
  // Expects S_OK in each case: a transaction with nothing to report gives an empty string, not an
  // error.
  std::u16string Report(IQnTransaction2* transaction) {
    CComBSTR report;
    EXPECT_EQ(m_logger->get_StandardError(transaction, &report), S_OK);
    return report ? std::u16string(report, report.Length()) : std::u16string();
  }
  // The report of the transaction once its HRESULT property is `code`.
  std::u16string ReportOfCode(IQnTransaction2* transaction, ULONG code) {
    // The property holds a signed 32-bit value, so a failure code goes in as a negative number:
    // 0x80070005 becomes -2147024891. Setting it again replaces the earlier code, which lets one
    // transaction serve for many codes.
    transaction->put_Property(CComBSTR(u"HRESULT"), CComVariant(static_cast<LONG>(code)));
    return Report(transaction);
  }

  CComPtr<ITransactionLogger> m_logger;
};

// The type word follows the status: only TSWarning and TSError have words of their own here, while
// complete and pending both read TRANSACTION. With no properties chosen, the column part is just
// the tab before the comma.
TEST_F(LogEntry, TheLineNamesTypeLocalTimeColumnsAndTitle) {
  CComPtr<IQnTransaction2> done = Transaction(u"Opening mailbox", TSComplete);
  EXPECT_EQ(Line(done), u"TRANSACTION:\t3/5/2024 3:07:09 PM,\t,\tOpening mailbox\r\n");
  EXPECT_EQ(Line(Transaction(u"W", TSWarning)), u"WARNING:\t3/5/2024 3:07:09 PM,\t,\tW\r\n");
  EXPECT_EQ(Line(Transaction(u"E", TSError)), u"ERROR:\t3/5/2024 3:07:09 PM,\t,\tE\r\n");
  EXPECT_EQ(Line(Transaction(u"P", TSPending)), u"TRANSACTION:\t3/5/2024 3:07:09 PM,\t,\tP\r\n");

  // Columns in ordinal order of their names, whatever the order they were added in.
  m_logger->AddPropToLog(CComBSTR(u"b"));
  m_logger->AddPropToLog(CComBSTR(u"a"));
  // Adding a name twice gives no second column: the line expected below has one "jsmith" and one
  // "42", with "a" ahead of "b" although "b" was added first.
  m_logger->AddPropToLog(CComBSTR(u"a"));
  done->put_Property(CComBSTR(u"a"), CComVariant(u"jsmith"));
  done->put_Property(CComBSTR(u"b"), CComVariant(static_cast<LONG>(42)));
  EXPECT_EQ(Line(done), u"TRANSACTION:\t3/5/2024 3:07:09 PM,\tjsmith\t42,\tOpening mailbox\r\n");
  // A missing property is an empty column (and is entered, empty).
  CComPtr<IQnTransaction2> bare = Transaction(u"Bare", TSComplete);
  EXPECT_EQ(Line(bare), u"TRANSACTION:\t3/5/2024 3:07:09 PM,\t\t,\tBare\r\n");
  CComVariant entered;
  bare->get_Property(CComBSTR(u"a"), &entered);
  EXPECT_EQ(entered.vt, VT_EMPTY);
}

// Tabs separate the columns and CR LF ends the line, so either one inside a value would shift the
// columns or seem to begin another entry.
TEST_F(LogEntry, TabsAndLineBreaksInsideAFieldBecomeSpaces) {
  m_logger->AddPropToLog(CComBSTR(u"Mailbox"));
  m_logger->AddPropToLog(CComBSTR(u"Server"));
  struct Case {
    const char16_t* title;
    const char16_t* mailbox;
    const char16_t* server;
    const char16_t* line;
  };
  // The replacement is one space per character and nothing is trimmed: CR LF in the second title
  // turns into two spaces, the LF after "John" stays as a trailing space, and the CR before "MAIL"
  // as a leading one. The tabs left in the expected lines are the separators.
  const Case cases[] = {
      {u"Removing headers from Re:\tfolded subject", u"jsmith", u"MAIL01",
       u"TRANSACTION:\t3/5/2024 3:07:09 PM,\tjsmith\tMAIL01,\tRemoving headers from Re: folded subject\r\n"},
      {u"Zipping Hello\r\nERROR:\tforged", u"Smith,\tJohn\n", u"\rMAIL\t02",
       u"TRANSACTION:\t3/5/2024 3:07:09 PM,\tSmith, John \t MAIL 02,\tZipping Hello  ERROR: forged\r\n"},
  };
  for (const Case& c : cases) {
    CComPtr<IQnTransaction2> transaction = Transaction(c.title, TSComplete);
    transaction->put_Property(CComBSTR(u"Mailbox"), CComVariant(c.mailbox));
    transaction->put_Property(CComBSTR(u"Server"), CComVariant(c.server));
    EXPECT_EQ(Line(transaction), c.line);
  }
}

TEST_F(LogEntry, AValueWithoutTextFailsTheLine) {
  m_logger->AddPropToLog(CComBSTR(u"Mailbox"));
  CComPtr<IQnTransaction2> transaction = Transaction(u"T", TSComplete);
  // An object without IDispatch has no default value to show.
  CComPtr<IUnknown> object;
  ASSERT_EQ(object.CoCreateInstance(CLSID_QnTransactionObserver), S_OK);
  // The raw IUnknown pointer makes a VT_UNKNOWN variant. It cannot be converted to text, so the
  // whole line fails with DISP_E_TYPEMISMATCH and no partial line comes back, rather than the
  // column being left empty as for a missing property.
  transaction->put_Property(CComBSTR(u"Mailbox"), CComVariant(object.p));
  EXPECT_EQ(Line(transaction, DISP_E_TYPEMISMATCH), u"");
}

// One transaction goes through several codes to show where the description comes from: the
// system's text, a fixed sentence when there is none, and MAPI's own meaning where the code is a
// MAPI one.
TEST_F(LogEntry, TheReportExplainsTheCode) {
  CComPtr<IQnTransaction2> transaction = Transaction(u"Opening mailbox", TSError);
  // The report depends on the HRESULT property, not on the status: TSError alone yields nothing.
  EXPECT_EQ(Report(transaction), u"");
  EXPECT_EQ(ReportOfCode(transaction, 0x80070005),
            std::u16string(kReportHead) +
                u"Opening mailbox\r\nError Code:\t0x80070005\r\nDescription:\tAccess is denied.\r\n\r\n"
                u"Recommendation:\tPlease make sure that the account has appropriate rights to the required resource "
                u"(For example, the log file location or the HKEY_LOCAL_MACHINE\\Software\\Quenmar Ltd registry "
                u"key).");
  // A code the system has no text for.
  EXPECT_EQ(ReportOfCode(transaction, 0x81002746),
            std::u16string(kReportHead) +
                u"Opening mailbox\r\nError Code:\t0x81002746\r\nDescription:\tNo further information is available on "
                u"this error.\r\n\r\nRecommendation:\tThe account probably has the 'Hide from Exchange Address "
                u"Lists' option set. Please turn this option off to continue. You may turn the option on again once "
                u"this operation has completed.");
  // A MAPI code that the system's table gives a class factory's text: MAPI's
  // meaning.
  const std::u16string logon = ReportOfCode(transaction, 0x80040111);
  // 0x80040111 is both CLASS_E_CLASSNOTAVAILABLE and MAPI_E_LOGON_FAILED. The first check ties the
  // MAPI text to the place right after the code; the next one shows that the system's text does
  // not appear as well.
  EXPECT_NE(logon.find(u"Error Code:\t0x80040111\r\nDescription:\tThe logon to the MAPI profile failed"),
            std::u16string::npos)
      << qn::ToUtf8(logon);
  EXPECT_EQ(logon.find(u"ClassFactory"), std::u16string::npos) << qn::ToUtf8(logon);
  // A MAPI code the system's table has no text for: still MAPI's meaning.
  const std::u16string corrupt = ReportOfCode(transaction, 0x80040600);
  EXPECT_NE(corrupt.find(u"Error Code:\t0x80040600\r\nDescription:\tThe MAPI message store is corrupt.\r\n"),
            std::u16string::npos)
      << qn::ToUtf8(corrupt);
}

// Several codes can share one recommendation, and a code without its own gets the general
// sentence. The last case, 1, is a success code and still produces a report.
TEST_F(LogEntry, TheRecommendationFollowsTheCode) {
  struct Case {
    ULONG code;
    const char16_t* recommendation;
  } cases[] = {
      {0x80004002u, u"Please reinstall the product."},
      {0x80004003u, u"Please reinstall the product."},
      {0x8000FFFFu, u"This error indicates an unexpected product failure. Please contact Quenmar Support."},
      {0x80040102u, u"A required operation is not supported by Exchange and cannot be performed."},
      {0x8004010Fu,
       u"An expected store object value was not found - for example an attachment was found to be "
       u"empty. Check the object using Outlook."},
      {0x80040115u,
       u"The application cannot logon to the requested mailbox. Make sure that all appropriate "
       u"Exchange servers are online, the stores are mounted and that the mailbox is enabled."},
      {0x8004011Bu, u"The Exchange Data is corrupt and the item cannot be processed."},
      {0x8004011Cu, u"Check that the account you have provided has an associated Exchange Mailbox."},
      {0x8004011Du,
       u"A mail store cannot be opened. Please make sure that the server is online, the store is "
       u"mounted and the mailbox is enabled."},
      {0x80040154u,
       u"This indicates that the product is not correctly installed. Please re-install the product. "
       u"If this problem persists, please contact Quenmar Support."},
      {0x8007042Du, u"Please ensure that the service account details that you have provided are correct."},
      {0x80070522u,
       u"Under Windows 2000 this application requires the user to have the 'act as part of the "
       u"operating system' privilege. Please update your local/domain policy as appropriate. You must "
       u"log off/log on before changes to your policy will take effect."},
      {0x8007052Eu, u"Please make sure that the account details that you have supplied are correct."},
      {0x800706BAu,
       u"Ensure that all product services are correctly installed and started. You should not "
       u"manually stop any product services."},
      {0x800706BEu,
       u"Ensure that all product services are correctly installed and started. You should not "
       u"manually stop any product services."},
      {0x80004005u, u"No information is available on how to recover from this error."},
      {0x00000001u, u"No information is available on how to recover from this error."},
  };
  CComPtr<IQnTransaction2> transaction = Transaction(u"Step", TSError);
  for (const Case& c : cases) {
    std::u16string report = ReportOfCode(transaction, c.code);
    // Including the heading makes the whole recommendation match, not just its last words.
    // Matching at the end also shows that the report itself closes without a CR LF.
    const std::u16string tail = std::u16string(u"\r\nRecommendation:\t") + c.recommendation;
    EXPECT_TRUE(report.ends_with(tail)) << std::hex << c.code;
  }
}

// Hands transactions to the logger through its observer interface, as a manager would, so neither
// a manager nor a start is needed.
TEST_F(LogEntry, TheEntryAddsTextAndReport) {
  std::filesystem::create_directories(LedgerlineTestMachine::MapPath(u"C:\\Logs"));
  const std::u16string fileName = u"C:\\Logs\\Entries.txt";
  m_logger->put_FileName(CComBSTR(fileName.c_str()));
  CComPtr<IQnTransactionManagerObserver> sink;
  ASSERT_EQ(m_logger->QueryInterface(IID_IQnTransactionManagerObserver, reinterpret_cast<void**>(&sink)), S_OK);

  CComPtr<IQnTransaction2> failed = Transaction(u"Zipping\r\n", TSPending);
  failed->put_Text(CComBSTR(u"Folder Inbox\r\n"));
  failed->put_Property(CComBSTR(u"HRESULT"), CComVariant(static_cast<LONG>(0x80004005)));
  failed->put_Status(TSError);
  CComPtr<IQnTransaction2> plain = Transaction(u"Skipped", TSError);
  plain->put_Text(CComBSTR(u"No code"));
  ASSERT_EQ(sink->put_ModifiedTransaction(failed), S_OK);
  ASSERT_EQ(sink->put_ModifiedTransaction(plain), S_OK);
  // Two entries are far below the batch threshold of 128, so nothing would be in the file yet;
  // pausing writes out what is held.
  ASSERT_EQ(m_logger->put_Paused(VARIANT_TRUE), S_OK);

  // The title's CR LF turns into two spaces in the log line but stays as it is in the report. The
  // text is followed by a CR LF even when it already ends in one, hence the blank line after
  // "Folder Inbox". The second transaction has no HRESULT property, so its entry ends after its
  // text.
  EXPECT_EQ(LedgerlineTestMachine::ReadUtf16(fileName),
            std::u16string(u"ERROR:\t3/5/2024 3:07:09 PM,\t,\tZipping  \r\nFolder Inbox\r\n\r\n") + kReportHead +
                u"Zipping\r\n\r\nError Code:\t0x80004005\r\nDescription:\tUnspecified error\r\n\r\n"
                u"Recommendation:\tNo information is available on how to recover from this error.\r\n"
                u"ERROR:\t3/5/2024 3:07:09 PM,\t,\tSkipped\r\nNo code\r\n");
}

}  // namespace
