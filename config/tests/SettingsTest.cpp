// The program's own settings in the registry: the account values, their
// all-or-nothing save and the display flags under "App Settings".
#include <filesystem>

#include "CAtlException.h"
#include "MachineRoot.h"
#include "CTarvSettings.h"
#include "ConfigFixture.h"
#include "RegistryValues.h"

namespace {

using Settings = ConfigFixture;

// Builds a value of an exact length, for the cases on either side of the longest text that is
// read.
std::u16string Repeat(size_t count) { return std::u16string(count, u'x'); }

// ReadRegString answers text for REG_SZ and REG_EXPAND_SZ, the latter without expanding its
// variables, and an empty string for everything else, so a caller cannot tell a missing value from
// one of the wrong type.
TEST_F(Settings, ReadsStringValuesOnlyWhenTheyAreText) {
  const struct {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::u16string expected;
  } cases[] = {
      {"text", REG_SZ, StringData(u"TARVEL\\svc-tarvel"), u"TARVEL\\svc-tarvel"},
      {"unexpanded", REG_EXPAND_SZ, StringData(u"%USERDOMAIN%"), u"%USERDOMAIN%"},
      {"2047 characters", REG_SZ, StringData(Repeat(2047)), Repeat(2047)},
      {"2048 characters", REG_SZ, StringData(Repeat(2048)), u""},
      {"a number", REG_DWORD, {1, 0, 0, 0}, u""},
      {"bytes", REG_BINARY, StringData(u"abc"), u""},
      {"no NUL", REG_BINARY, {'a', 0, 'b', 0}, u""},
  };
  for (const auto& c : cases) {
    SetBinary(u"Value", c.data);
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_SET_VALUE), ERROR_SUCCESS);
    // Rewrites the value just stored with the same bytes under the case's own type, so that the
    // type alone decides whether it counts as text.
    ASSERT_EQ(RegSetValueExW(key, u"Value", 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS)
        << c.what;
    // At the limit, 2047 characters come back whole, while 2048 give an empty string rather than a
    // shortened one.
    EXPECT_EQ(ReadRegString(key, u"Value"), c.expected) << c.what;
  }
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(ReadRegString(key, u"Missing"), u"");
}

TEST_F(Settings, LoadTheAccountValuesAndKeepTheDefaultsForTheRest) {
  SetString(u"Account", u"Service Account");
  SetString(u"sAMAccount", u"svc-tarvel");
  SetString(u"SAMDomain", u"TARVEL");
  // A number where text belongs: loading must leave this one field empty and still take the
  // others.
  SetDword(u"UPNDomain", 1);
  SetString(u"Password", u"");
  const CTarvSettings settings;
  EXPECT_EQ(settings.Account, u"Service Account");
  EXPECT_EQ(settings.sAMAccount, u"svc-tarvel");
  EXPECT_EQ(settings.SAMDomain, u"TARVEL");
  EXPECT_EQ(settings.UPNDomain, u"");
  EXPECT_EQ(settings.Password(), u"");
  // Nothing stored these two, so they show the defaults that the constructor sets.
  EXPECT_TRUE(settings.AnalyseFirst);
  EXPECT_EQ(settings.DefragmentationChoice, 1);

  // A missing product key is no error: the constructor then yields defaults instead of throwing.
  DeleteProductKey();
  const CTarvSettings defaults;
  EXPECT_EQ(defaults.Account, u"");
  EXPECT_EQ(defaults.SAMDomain, u"");

  // Any other failure to open the key is raised.
  SetString(u"Account", u"Service Account");
  // The SetString above has made the deleted key again, so there is a key to deny reading on.
  ASSERT_EQ(qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, kProductKey, u"TARVEL\\Administrator", qn::kRegDenyRead),
            ERROR_SUCCESS);
  // Caught by hand rather than with EXPECT_THROW, because the HRESULT carried by the exception is
  // checked too.
  try {
    CTarvSettings refused;
    ADD_FAILURE() << "loaded from a key that may not be read";
  } catch (const CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_ACCESSDENIED);
  }
}

TEST_F(Settings, SaveWritesTheAccountValuesAsTextTogether) {
  CTarvSettings settings;
  settings.Account = u"Service Account";
  settings.sAMAccount = u"svc-tarvel";
  settings.UPNDomain = u"tarvel.local";
  settings.SAMDomain = u"TARVEL";
  settings.Save();
  const struct {
    const char16_t* name;
    std::u16string text;
  } expected[] = {{u"Account", u"Service Account"},
                  {u"Password", u""},
                  {u"sAMAccount", u"svc-tarvel"},
                  {u"UPNDomain", u"tarvel.local"},
                  {u"SAMDomain", u"TARVEL"}};
  for (const auto& e : expected) {
    // Read back from the registry as raw type and bytes, not through CTarvSettings, so a matching
    // mistake in loading and saving cannot hide.
    const auto value = ReadValue(e.name);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, REG_SZ);
    EXPECT_EQ(value->data, StringData(e.text));
  }

  // When the password cannot be protected nothing is written: the machine's
  // key cannot be read or made.
  std::filesystem::create_directories(qn::GetMachineRoot() / "security" / "machine.key");
  // Two plain values change along with the password, so a save that wrote them before failing on
  // the password would show below.
  settings.Account = u"Other Account";
  settings.sAMAccount = u"other";
  settings.SetPassword(u"s3cret");
  EXPECT_THROW(settings.Save(), CAtlException);
  EXPECT_EQ(ReadValue(u"Account")->data, StringData(u"Service Account"));
  EXPECT_EQ(ReadValue(u"sAMAccount")->data, StringData(u"svc-tarvel"));

  settings.SetPassword(nullptr);
  EXPECT_EQ(settings.Password(), u"");
}

TEST_F(Settings, AppFlagsAreDwordsAndFallBackToTheirDefault) {
  // With nothing stored yet, asking once with true and once with false shows that the caller's
  // default is what comes back.
  EXPECT_TRUE(ReadAppFlag(u"AutoScrollTransactions", true));
  EXPECT_FALSE(ReadAppFlag(u"ShowErrorsOnly", false));
  const struct {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    bool expected;  // with default TRUE
  } cases[] = {
      {"zero", REG_DWORD, {0, 0, 0, 0}, false},
      {"five", REG_DWORD, {5, 0, 0, 0}, true},
      {"text", REG_SZ, StringData(u"0"), true},
      {"four bytes", REG_BINARY, {0, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kAppSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(key, u"AutoScrollTransactions", 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
        ERROR_SUCCESS);
    // Zero bytes give false only as a REG_DWORD; the same four bytes as REG_BINARY fall back to
    // the default, true.
    EXPECT_EQ(ReadAppFlag(u"AutoScrollTransactions", true), c.expected) << c.what;
  }
  // The order matters: false is written last, and the refused write at the end relies on that
  // stored 0.
  for (const bool value : {true, false}) {
    WriteAppFlag(u"ShowErrorsOnly", value);
    const auto stored = ReadValue(u"ShowErrorsOnly", u"App Settings");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, REG_DWORD);
    // The DWORD is little-endian, so true is stored as the bytes 1, 0, 0, 0.
    EXPECT_EQ(stored->data, (std::vector<BYTE>{static_cast<BYTE>(value), 0, 0, 0}));
  }
  // A key that may not be written is left alone without a word.
  ASSERT_EQ(qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, kProductKey, u"TARVEL\\Administrator", qn::kRegDenyWrite),
            ERROR_SUCCESS);
  WriteAppFlag(u"ShowErrorsOnly", true);
  // Reading with default true and getting false proves that the earlier 0 is still stored: a
  // successful write or a lost value would both give true.
  EXPECT_FALSE(ReadAppFlag(u"ShowErrorsOnly", true));
}

}  // namespace
