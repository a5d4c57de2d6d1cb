/*
 * Checks what registering the library leaves in HKEY_CLASSES_ROOT and what unregistering takes
 * away. Both tests loop over one table of expected CLSIDs, ProgIDs and descriptions and read the
 * registry through two small helpers. The first test relies on a registration done before it runs,
 * while the second unregisters, looks, and registers again, because the registry state is shared
 * by the tests of the process.
 */
#include <gtest/gtest.h>

#include <string>

#include "Atl.h"
#include "LedgerlineLib.h"
#include "Registry.h"

extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();

namespace {

constexpr char16_t kAppId[] = u"{800719AC-D10D-45A5-A265-EA035EAF54DC}";
constexpr char16_t kLibId[] = u"{318076CC-4669-4345-95B6-0A41FC0D26D6}";

struct Coclass {
  const char16_t* clsid;
  const char16_t* progId;
  const char16_t* description;
};
constexpr Coclass kClasses[] = {
    {u"{B51BAAD8-8D2F-46EE-B3DF-5268F998030A}", u"Qnm.QnTransactionManager", u"QnTransactionManager Class"},
    {u"{4887715D-6DAA-4B07-BE08-F7273FE30C11}", u"Qnm.QnTransactionManagerObserver",
     u"QnTransactionManagerObserver Class"},
    {u"{405A5B69-1872-46C8-BEA0-9FFFE732C4C4}", u"Qnm.QnTransaction", u"QnTransaction Class"},
    {u"{E3FA403E-5BB2-4A34-921C-561D0E472321}", u"Qnm.QnTransactionObserver", u"QnTransactionObserver Class"},
    {u"{F3443117-1ED6-4A48-BFAD-8297E420CDE3}", u"Qnm.TransactionLogger", u"TransactionLogger Class"},
};

// The text value of HKCR\key (value name null: the default value); "<none>" when missing.
std::u16string Text(const std::u16string& key, const char16_t* value = nullptr) {
  char16_t buffer[512] = {};
  DWORD size = sizeof(buffer);
  LSTATUS status = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size);
  return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<none>";
}

bool KeyExists(const std::u16string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

TEST(LedgerlineRegistration, WritesAppIdTypeLibraryAndEveryClass) {
  // The test machine registered the library already.
  EXPECT_EQ(Text(std::u16string(u"AppID\\") + kAppId), u"Ledgerline");
  EXPECT_EQ(Text(u"AppID\\Ledgerline.DLL", u"AppID"), kAppId);
  EXPECT_EQ(Text(std::u16string(u"TypeLib\\") + kLibId + u"\\1.0"), u"Ledgerline 1.0 Type Library");

  for (const Coclass& c : kClasses) {
    SCOPED_TRACE(std::string(c.progId, c.progId + std::char_traits<char16_t>::length(c.progId)));
    // The versioned ProgID, such as Qnm.QnTransaction.1; the plain ProgID must name it in CurVer,
    // and the CLSID key must point back to both.
    const std::u16string progId = std::u16string(c.progId) + u".1";
    const std::u16string clsidKey = std::u16string(u"CLSID\\") + c.clsid;
    EXPECT_EQ(Text(progId), c.description);
    EXPECT_EQ(Text(progId + u"\\CLSID"), c.clsid);
    EXPECT_EQ(Text(c.progId), c.description);
    EXPECT_EQ(Text(std::u16string(c.progId) + u"\\CLSID"), c.clsid);
    EXPECT_EQ(Text(std::u16string(c.progId) + u"\\CurVer"), progId);
    EXPECT_EQ(Text(clsidKey), c.description);
    EXPECT_EQ(Text(clsidKey + u"\\ProgID"), progId);
    EXPECT_EQ(Text(clsidKey + u"\\VersionIndependentProgID"), c.progId);
    EXPECT_TRUE(KeyExists(clsidKey + u"\\Programmable"));
    // Only the file name is compared, since the directory depends on where the library was loaded
    // from.
    EXPECT_NE(Text(clsidKey + u"\\InprocServer32").find(u"libLedgerline.so"), std::u16string::npos);
    EXPECT_EQ(Text(clsidKey + u"\\InprocServer32", u"ThreadingModel"), u"Free");
    EXPECT_EQ(Text(clsidKey, u"AppID"), kAppId);
    EXPECT_EQ(Text(clsidKey + u"\\TypeLib"), kLibId);
  }
}

TEST(LedgerlineRegistration, UnregisteringRemovesTheClasses) {
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  for (const Coclass& c : kClasses) {
    // These checks are EXPECT, not ASSERT, so that a failure still reaches the registration at the
    // end of the test.
    EXPECT_FALSE(KeyExists(std::u16string(u"CLSID\\") + c.clsid));
    EXPECT_FALSE(KeyExists(c.progId));
  }
  EXPECT_FALSE(KeyExists(std::u16string(u"AppID\\") + kAppId));
  CComPtr<IUnknown> object;
  // With the CLSID key gone, creation must fail as not registered.
  EXPECT_EQ(object.CoCreateInstance(CLSID_QnTransaction), REGDB_E_CLASSNOTREG);
  // Leaves the machine as the other tests expect it.
  ASSERT_EQ(DllRegisterServer(), S_OK);
}

}  // namespace
