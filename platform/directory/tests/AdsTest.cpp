/*
 * Exercises ADsOpenObject and the objects it returns against the shared fixture domain. The tests
 * read attributes through IADs, IADsUser and late-bound IDispatch, and then check which paths,
 * credentials and interface ids are refused. They only read the directory, as the accounts are
 * made once for the suite.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AdsHlp.h"
#include "Atl.h"
#include "DirectoryFixture.h"
#include "OleAuto.h"
#include "SecurityBase.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

class AdsTest : public DirectoryFixture {};

constexpr const char16_t* kJdoePath = u"LDAP://CN=John Doe,CN=Users,DC=corp,DC=example";

// Gives a failed Get as the text "hr " and the unsigned decimal HRESULT, so one table of strings
// can hold both expected values and expected errors.
std::u16string GetText(IADs* object, const char16_t* name) {
  CComVariant value;
  HRESULT hr = object->Get(CComBSTR(name), &value);
  if (FAILED(hr)) return u"hr " + qn::ToUtf16(std::to_string(static_cast<uint32_t>(hr)));
  EXPECT_EQ(value.vt, VT_BSTR);
  // Takes the length from the BSTR itself rather than stopping at the first null character.
  return std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
}

}  // namespace

TEST_F(AdsTest, AttributesOfAnAccount) {
  CComPtr<IADs> object;
  ASSERT_EQ(ADsOpenObject(kJdoePath, nullptr, nullptr, 0, IID_IADs, reinterpret_cast<void**>(&object)), S_OK);
  struct Case {
    const char16_t* attribute;
    std::u16string expected;
  } cases[] = {
      {u"mail", u"John.Doe@corp.example"},
      {u"sAMAccountName", u"jdoe"},
      {u"SAMACCOUNTNAME", u"jdoe"},
      {u"displayName", u"John Doe"},
      {u"userPrincipalName", u"jdoe@corp.example"},
      {u"distinguishedName", u"CN=John Doe,CN=Users,DC=corp,DC=example"},
      {u"telephoneNumber", u"hr " + qn::ToUtf16(std::to_string(static_cast<uint32_t>(E_ADS_PROPERTY_NOT_FOUND)))},
  };
  for (const auto& c : cases) EXPECT_EQ(GetText(object, c.attribute), c.expected) << qn::ToUtf8(c.attribute);

  CComBSTR text;
  ASSERT_EQ(object->get_Name(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"CN=John Doe");
  // Frees the held string before its address is passed again, because the getter overwrites the
  // pointer.
  text.Empty();
  ASSERT_EQ(object->get_ADsPath(&text), S_OK);
  EXPECT_EQ(std::u16string(text), kJdoePath);
  text.Empty();
  ASSERT_EQ(object->get_Parent(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"LDAP://CN=Users,DC=corp,DC=example");
  text.Empty();
  ASSERT_EQ(object->get_Class(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"user");
}

// Checks that objectSid comes as a one-dimensional byte array holding a binary SID, and that late
// binding on the same object works.
TEST_F(AdsTest, ObjectSidIsAByteArrayInWindowsLayout) {
  CComPtr<IADsUser> user;
  ASSERT_EQ(ADsOpenObject(kJdoePath, nullptr, nullptr, 0, IID_IADsUser, reinterpret_cast<void**>(&user)), S_OK);
  CComVariant sid;
  ASSERT_EQ(user->Get(CComBSTR(u"objectSid"), &sid), S_OK);
  ASSERT_EQ(sid.vt, VT_ARRAY | VT_UI1);
  // Starts both bounds at -1, so a bound call that wrote nothing would fail the check for a lower
  // bound of 0.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(sid.parray, 1, &lower);
  SafeArrayGetUBound(sid.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sid.parray, &data), S_OK);
  const auto* bytes = static_cast<const BYTE*>(data);
  // As a reader computes it: 8 + 4 * sub-authority count.
  EXPECT_EQ(upper + 1, 8 + 4 * bytes[1]);
  // The first byte of a SID is its revision, and the second, used above, is the sub-authority
  // count. With 5 sub-authorities the array has 28 bytes and an upper bound of 27.
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(qn::SidToText(bytes), qn::ThreadIdentity::SidForAccount(u"CORP\\jdoe"));
  // Every access needs its unaccess: an array that is still locked cannot be destroyed when the
  // variant is cleared.
  SafeArrayUnaccessData(sid.parray);

  // One object: IADs, IADsUser and IDispatch; late binding reaches Get.
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(user->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  OLECHAR* names[] = {const_cast<OLECHAR*>(u"Get")};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  // Callers may have the number compiled in, so the dispatch id of Get is pinned, not just its
  // presence.
  EXPECT_EQ(id, 10);
  CComVariant arg(u"mail"), result;
  // One positional argument and no named ones.
  DISPPARAMS params{&arg, nullptr, 1, 0};
  ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(result.bstrVal), u"John.Doe@corp.example");
}

// Tells the kinds of failure apart: a well-formed LDAP path to nothing, a path of another provider
// or none at all, and a wrong password. The last row shows that a server name in the path is
// accepted and that scheme and name are matched without case.
TEST_F(AdsTest, UnknownPathsAndBadCredentialsFail) {
  struct Case {
    const char16_t* path;
    const char16_t* user;
    const char16_t* password;
    HRESULT expected;
  } cases[] = {
      {u"LDAP://CN=Nobody,CN=Users,DC=corp,DC=example", nullptr, nullptr, HRESULT_FROM_WIN32(ERROR_DS_NO_SUCH_OBJECT)},
      {u"LDAP://", nullptr, nullptr, HRESULT_FROM_WIN32(ERROR_DS_NO_SUCH_OBJECT)},
      {u"WinNT://CORP/jdoe", nullptr, nullptr, E_ADS_BAD_PATHNAME},
      {nullptr, nullptr, nullptr, E_ADS_BAD_PATHNAME},
      {kJdoePath, u"CORP\\jdoe", u"wrong", HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE)},
      {kJdoePath, u"CORP\\jdoe", u"S3cret!pass", S_OK},
      {u"ldap://mailhost.corp.example/cn=john doe,cn=users,dc=corp,dc=example", nullptr, nullptr, S_OK},
  };
  for (const auto& c : cases) {
    // A pointer that is not null beforehand proves that a failing call resets it, rather than
    // leaving it alone.
    IADs* object = reinterpret_cast<IADs*>(1);
    EXPECT_EQ(ADsOpenObject(c.path, c.user, c.password, ADS_SECURE_AUTHENTICATION, IID_IADs,
                            reinterpret_cast<void**>(&object)),
              c.expected)
        << (c.path ? qn::ToUtf8(c.path) : "(null)");
    if (SUCCEEDED(c.expected)) {
      ASSERT_NE(object, nullptr);
      // The raw pointer owns a reference that nothing else would release.
      object->Release();
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  IUnknown* unknown = nullptr;
  // An arbitrary interface id: the path is good, so only the interface can be refused.
  GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(ADsOpenObject(kJdoePath, nullptr, nullptr, 0, other, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
}
