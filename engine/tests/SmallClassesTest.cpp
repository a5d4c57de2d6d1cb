// The small engine classes: the wizard-completed flag in the registry, the
// service account and the attachment data file.
#include <gtest/gtest.h>

#include <string>

#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"
#include "QnTarvelLib.h"
#include "Registry.h"
#include "ImpersonationScope.h"
#include "ThreadIdentity.h"

namespace {

using qn::engine::CreateEngineObject;

// Tests the wizard flag, the service account and the data file classes through their interfaces.
// The flag's tests also go round the object: helpers write and read the registry value under this
// key directly, so reading and writing are each checked against the stored bytes and not just
// against each other. The account and location tests put a text and compare what get returns,
// including null, empty and embedded-nul input. Each test creates its own objects, after the base
// environment is up.
constexpr const char16_t* kProductKey = u"Software\\Quenmar Ltd\\Tarvel";

// SetUp creates the object but not the product key: the first test depends on the key being
// absent, and tests that need it create it through a helper, the object or a direct call.
class TarvelControlLiteTest : public EngineTestEnvironment {
 protected:
  void SetUp() override {
    EngineTestEnvironment::SetUp();
    ASSERT_EQ(CreateEngineObject(CLSID_TarvelControlLite, &m_lite), S_OK);
  }
  void TearDown() override {
    m_lite.Release();
    EngineTestEnvironment::TearDown();
  }

  // Stores any type and bytes, including ones put_WizardCompleted would not write. Creating the
  // key also opens one that exists. A failed ASSERT here leaves this helper but not the calling
  // test.
  void WriteRaw(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"WizardComplete", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Returns false when the key cannot be opened or the value cannot be read. It answers with a
  // bool because the ASSERT macros work only in functions returning void.
  bool ReadRaw(DWORD* type, DWORD* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // On input this is the room available, 4 bytes, so a longer value makes the query fail and
    // does not overrun the result.
    DWORD size = sizeof(*value);
    const LSTATUS status =
        RegQueryValueExW(key, u"WizardComplete", nullptr, type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
  }

  CComPtr<ITarvelControlLite> m_lite;
};

TEST_F(TarvelControlLiteTest, AMissingProductKeyFailsTheRead) {
  VARIANT_BOOL value = 42;
  // 0x80070002 is Win32 error 2, file not found, wrapped as an HRESULT.
  EXPECT_EQ(m_lite->get_WizardCompleted(&value), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(value, 42) << "nothing is written on failure";
}

TEST_F(TarvelControlLiteTest, StoredValuesReadBackByTheirLowSixteenBits) {
  HKEY key = nullptr;
  // Creates the key without the value, to tell the two absences apart: a missing key is an error,
  // a missing value reads as VARIANT_FALSE.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  VARIANT_BOOL value = 42;
  ASSERT_EQ(m_lite->get_WizardCompleted(&value), S_OK);
  EXPECT_EQ(value, VARIANT_FALSE) << "value absent";

  const struct {
    const char* name;
    DWORD type;
    // The low unit comes first, so the units FFFF, 0001 are the DWORD 0x0001FFFF, whose low half
    // FFFF reads as -1. Lengths are passed explicitly because the data contains nuls. Types other
    // than REG_DWORD read as false, even with four bytes of ones.
    std::u16string bytes;  // raw data, two bytes per unit
    VARIANT_BOOL read;
  } cases[] = {
      {"0xFFFFFFFF", REG_DWORD, std::u16string(u"\xFFFF\xFFFF", 2), VARIANT_TRUE},
      {"0", REG_DWORD, std::u16string(2, u'\0'), VARIANT_FALSE},
      {"1", REG_DWORD, std::u16string(u"\x0001\0", 2), 1},
      {"0x0001FFFF", REG_DWORD, std::u16string(u"\xFFFF\x0001", 2), VARIANT_TRUE},
      {"REG_SZ", REG_SZ, std::u16string(u"-1\0", 3), VARIANT_FALSE},
      {"REG_BINARY of 4 bytes", REG_BINARY, std::u16string(u"\xFFFF\xFFFF", 2), VARIANT_FALSE},
      {"REG_QWORD", REG_QWORD, std::u16string(u"\xFFFF\xFFFF\xFFFF\xFFFF", 4), VARIANT_FALSE},
      {"REG_SZ longer than 4 bytes", REG_SZ, std::u16string(u"completed\0", 10), VARIANT_FALSE},
  };
  for (const auto& c : cases) {
    WriteRaw(c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size() * sizeof(char16_t)));
    // Resetting to 42 keeps the previous case's answer from passing for this one's.
    value = 42;
    ASSERT_EQ(m_lite->get_WizardCompleted(&value), S_OK) << c.name;
    EXPECT_EQ(value, c.read) << c.name;
  }
}

TEST_F(TarvelControlLiteTest, PutWritesTheFlagWidenedWithItsSign) {
  // -2 is FFFE in 16 bits and must be stored as 0xFFFFFFFE; widening without the sign would give
  // 0x0000FFFE. Unlike the option objects' booleans, this flag takes 1 and -2 as they are.
  const struct {
    VARIANT_BOOL put;
    DWORD stored;
  } cases[] = {{VARIANT_TRUE, 0xFFFFFFFFu}, {VARIANT_FALSE, 0u}, {1, 1u}, {-2, 0xFFFFFFFEu}};
  for (const auto& c : cases) {
    ASSERT_EQ(m_lite->put_WizardCompleted(c.put), S_OK) << c.put;
    DWORD type = 0, stored = 0;
    // The registry is read directly because the getter sees just the low 16 bits and would miss a
    // wrong upper half.
    ASSERT_TRUE(ReadRaw(&type, &stored));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(stored, c.stored) << c.put;
    VARIANT_BOOL back = 42;
    ASSERT_EQ(m_lite->get_WizardCompleted(&back), S_OK);
    EXPECT_EQ(back, c.put);
  }
}

// Refused when the key is opened (a user who may read the product key but
// not write it), or by the value's write after the key opened: either way
// the failure is answered and the flag stays as it was.
TEST_F(TarvelControlLiteTest, AWriteThatIsRefusedIsReported) {
  // This creates the key that the denial below applies to, and stores false so that a true
  // slipping through would be noticed at the end.
  ASSERT_EQ(m_lite->put_WizardCompleted(VARIANT_FALSE), S_OK);
  const auto reader = qn::ThreadIdentity::FromAccount(u"TARVEL\\reader");
  ASSERT_EQ(qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, kProductKey, reader.Account().c_str(), qn::kRegDenyWrite),
            ERROR_SUCCESS);
  {
    // The reader's identity lasts until the block closes; the denial names that account, so the
    // next put gets as far as the value write.
    qn::ImpersonationScope as(reader);
    EXPECT_EQ(m_lite->put_WizardCompleted(VARIANT_TRUE), E_ACCESSDENIED);
  }
  qn::FailNextRegSetValueForTesting(ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(m_lite->put_WizardCompleted(VARIANT_TRUE), HRESULT_FROM_WIN32(ERROR_REGISTRY_IO_FAILED));
  qn::FailNextRegSetValueForTesting(ERROR_SUCCESS);
  VARIANT_BOOL value = 42;
  ASSERT_EQ(m_lite->get_WizardCompleted(&value), S_OK);
  EXPECT_EQ(value, VARIANT_FALSE) << "a refused write changed the flag";
}

class ServiceAccountTest : public EngineTestEnvironment {};

TEST_F(ServiceAccountTest, TextsAreKeptUpToTheirFirstNul) {
  CComPtr<ITVServiceAccount> account;
  ASSERT_EQ(CreateEngineObject(CLSID_TVServiceAccount, &account), S_OK);
  CComBSTR value;
  ASSERT_EQ(account->get_Account(&value), S_OK);
  EXPECT_EQ(value.Length(), 0u);

  // The length of 15 counts ten characters, the nul and "tail"; without it the text would end at
  // the nul and the cut would go untested.
  CComBSTR withNul(std::u16string_view(u"DOMAIN\\svc\0tail", 15));
  ASSERT_EQ(account->put_Account(withNul), S_OK);
  ASSERT_EQ(account->put_Password(CComBSTR(u"s3cret")), S_OK);
  // The getter writes a new string over the pointer, so the old one is freed first.
  value.Empty();
  ASSERT_EQ(account->get_Account(&value), S_OK);
  EXPECT_EQ(std::u16string(value, value.Length()), u"DOMAIN\\svc");
  value.Empty();
  ASSERT_EQ(account->get_Password(&value), S_OK);
  EXPECT_EQ(std::u16string(value, value.Length()), u"s3cret");

  // A null text is accepted and clears the stored password.
  ASSERT_EQ(account->put_Password(nullptr), S_OK);
  value.Empty();
  ASSERT_EQ(account->get_Password(&value), S_OK);
  EXPECT_EQ(value.Length(), 0u);
  EXPECT_EQ(account->get_Account(nullptr), E_POINTER);
}

TEST_F(ServiceAccountTest, AttachmentDataFileIsCreatable) {
  CComPtr<IAttachmentDataFile> file;
  EXPECT_EQ(CreateEngineObject(CLSID_AttachmentDataFile, &file), S_OK);
}

TEST_F(ServiceAccountTest, DataFileLocationsEndWithOneBackslash) {
  CComPtr<IAttachmentDataFileManager> manager;
  ASSERT_EQ(CreateEngineObject(CLSID_AttachmentDataFileManager, &manager), S_OK);
  const struct {
    const char16_t* put;
    const char16_t* read;
  } cases[] = {
      {u"C:\\Data", u"C:\\Data\\"},
      {u"C:\\Data\\", u"C:\\Data\\"},
      {u"", u""},
      {nullptr, u""},
  };
  for (const auto& c : cases) {
    // The null case passes a null BSTR, distinct from the empty string of the case before. Both
    // must read back empty and not as a lone backslash.
    ASSERT_EQ(manager->put_Location(c.put ? CComBSTR(c.put) : CComBSTR()), S_OK);
    CComBSTR location;
    ASSERT_EQ(manager->get_Location(&location), S_OK);
    // An empty result may be a null pointer, which cannot be handed to the string constructor, so
    // an empty literal stands in.
    EXPECT_EQ(std::u16string(location.m_str ? location.m_str : u"", location.Length()), c.read);
  }
  CComPtr<IAttachmentDataFile> opened;
  // Success comes with a null pointer here, so a caller has to test the pointer as well as the
  // result.
  EXPECT_EQ(manager->OpenAttachmentDataFile(nullptr, &opened), S_OK);
  EXPECT_FALSE(opened) << "opening is not implemented and hands back nothing";
}

}  // namespace
