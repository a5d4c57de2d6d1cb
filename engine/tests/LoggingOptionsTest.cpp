// The logging options: defaults, the log folder's trailing backslash and the
// booleans that refuse anything but VARIANT_TRUE and VARIANT_FALSE.
#include <string>

#include "Atl.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"
#include "QnTarvelLib.h"

using namespace qn::engine;

namespace {

// Each test works on its own options object: SetUp creates it once the base environment stands,
// and TearDown lets it go before that environment is taken down. The tests then put and get values
// through the COM interface only.
class LoggingOptionsTest : public EngineTestEnvironment {
 protected:
  void SetUp() override {
    EngineTestEnvironment::SetUp();
    ASSERT_EQ(CreateEngineObject(CLSID_TVLoggingOptions, &m_options), S_OK);
  }
  void TearDown() override {
    m_options.Release();
    EngineTestEnvironment::TearDown();
  }
  // A null string and an empty one both come back as empty text, so a comparison with u"" accepts
  // either.
  std::u16string Location() {
    CComBSTR value;
    EXPECT_EQ(m_options->get_Location(&value), S_OK);
    return value ? std::u16string(value) : std::u16string();
  }
  CComPtr<ITVLoggingOptions> m_options;
};

using BoolGetter = HRESULT (STDMETHODCALLTYPE ITVLoggingOptions::*)(VARIANT_BOOL*);
using BoolPutter = HRESULT (STDMETHODCALLTYPE ITVLoggingOptions::*)(VARIANT_BOOL);

TEST_F(LoggingOptionsTest, DefaultsAndBooleans) {
  // Pairs of member pointers let one loop drive all the flags. LogMailboxStatistics is the one
  // that starts switched off.
  const struct {
    const char* name;
    BoolGetter get;
    BoolPutter put;
    VARIANT_BOOL initial;
  } flags[] = {
      {"LogErrors", &ITVLoggingOptions::get_LogErrors, &ITVLoggingOptions::put_LogErrors, VARIANT_TRUE},
      {"LogWarnings", &ITVLoggingOptions::get_LogWarnings, &ITVLoggingOptions::put_LogWarnings, VARIANT_TRUE},
      {"LogTransactions", &ITVLoggingOptions::get_LogTransactions, &ITVLoggingOptions::put_LogTransactions,
       VARIANT_TRUE},
      {"LogMailboxStatistics", &ITVLoggingOptions::get_LogMailboxStatistics,
       &ITVLoggingOptions::put_LogMailboxStatistics, VARIANT_FALSE},
      {"LogStoreStatistics", &ITVLoggingOptions::get_LogStoreStatistics, &ITVLoggingOptions::put_LogStoreStatistics,
       VARIANT_TRUE},
      {"MailErrors", &ITVLoggingOptions::get_MailErrors, &ITVLoggingOptions::put_MailErrors, VARIANT_TRUE},
      {"MailWarnings", &ITVLoggingOptions::get_MailWarnings, &ITVLoggingOptions::put_MailWarnings, VARIANT_TRUE},
      {"MailStatistics", &ITVLoggingOptions::get_MailStatistics, &ITVLoggingOptions::put_MailStatistics, VARIANT_TRUE},
  };
  for (const auto& f : flags) {
    SCOPED_TRACE(f.name);
    // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that answers S_OK without
    // writing is caught.
    VARIANT_BOOL value = 1;
    EXPECT_EQ((m_options.p->*f.get)(&value), S_OK);
    EXPECT_EQ(value, f.initial);
    // The C++ value of true is refused, and the second read shows that the refused put left the
    // old value in place.
    EXPECT_EQ((m_options.p->*f.put)(1), E_INVALIDARG);
    EXPECT_EQ((m_options.p->*f.get)(&value), S_OK);
    EXPECT_EQ(value, f.initial);
    // The opposite of the default is written, since writing the default again would pass even if
    // the put did nothing.
    const VARIANT_BOOL other = f.initial == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
    EXPECT_EQ((m_options.p->*f.put)(other), S_OK);
    EXPECT_EQ((m_options.p->*f.get)(&value), S_OK);
    EXPECT_EQ(value, other);
  }
  LONG period = 0;
  EXPECT_EQ(m_options->get_RetentionPeriod(&period), S_OK);
  EXPECT_EQ(period, 30);
  // A negative period is taken and read back unchanged; the setter makes no range check.
  EXPECT_EQ(m_options->put_RetentionPeriod(-3), S_OK);
  EXPECT_EQ(m_options->get_RetentionPeriod(&period), S_OK);
  EXPECT_EQ(period, -3);
  CComBSTR recipient;
  EXPECT_EQ(m_options->get_MailRecipient(&recipient), S_OK);
  EXPECT_EQ(std::u16string(recipient ? recipient : u""), u"");
}

TEST_F(LoggingOptionsTest, TheLogFolderKeepsOneTrailingBackslash) {
  EXPECT_EQ(Location(), u"C:\\Windows\\System32\\LogFiles\\Quenmar Tarvel\\");
  // A missing backslash is added, a present one is not doubled, and an empty folder stays empty
  // instead of becoming a lone backslash.
  const struct {
    const char16_t* put;
    const char16_t* read;
  } cases[] = {{u"D:\\Logs", u"D:\\Logs\\"}, {u"D:\\Logs\\", u"D:\\Logs\\"}, {u"", u""}};
  for (const auto& c : cases) {
    EXPECT_EQ(m_options->put_Location(CComBSTR(c.put)), S_OK);
    EXPECT_EQ(Location(), c.read);
  }
  // A null string to put counts as an empty folder, while a null out pointer to get is an error.
  EXPECT_EQ(m_options->put_Location(nullptr), S_OK);
  EXPECT_EQ(Location(), u"");
  EXPECT_EQ(m_options->get_Location(nullptr), E_POINTER);
}

}  // namespace
