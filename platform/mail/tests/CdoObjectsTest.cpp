// CDO's objects without a network: the fields collection, reading the
// settings from it, and what Send refuses before it connects.
#include <gtest/gtest.h>

#include <string>

#include "CConfiguration.h"
#include "CMessage.h"
#include "CdoErrors.h"
#include "CdoSettings.h"

namespace {

std::u16string FieldName(std::u16string_view segment) {
  return std::u16string(qn::mail::kCdoConfigurationNamespace) + std::u16string(segment);
}

class CdoObjectsTest : public ::testing::Test {
 protected:
  // Gives each test an empty configuration of its own, with m_fields as the collection that
  // belongs to it.
  void SetUp() override {
    ASSERT_EQ(CConfiguration::CreateInstance(&m_configuration), S_OK);
    ASSERT_EQ(m_configuration->get_Fields(&m_fields), S_OK);
  }

  // get_Item adds the field if it is not there yet. The value stays pending until Update, so a
  // test that calls Put must commit before it expects the settings to change. A failed ASSERT
  // leaves only Put, not the calling test.
  void Put(std::u16string_view segment, const CComVariant& value) {
    CComPtr<Field> field;
    ASSERT_EQ(m_fields->get_Item(CComVariant(CComBSTR(FieldName(segment))), &field), S_OK);
    ASSERT_EQ(field->put_Value(value), S_OK);
  }

  // Commits the pending values before reading them. EXPECT is used because ASSERT cannot return
  // from a function that answers a value.
  HRESULT Read(qn::mail::SmtpSettings& settings) {
    EXPECT_EQ(m_fields->Update(), S_OK);
    return qn::mail::ReadSmtpSettings(m_configuration, settings);
  }

  CComPtr<IConfiguration> m_configuration;
  CComPtr<Fields> m_fields;
};

TEST_F(CdoObjectsTest, FieldsAreAddedByNameFoundWithoutCaseAndCommittedByUpdate) {
  CComPtr<Field> a, again, byIndex;
  ASSERT_EQ(m_fields->get_Item(CComVariant(u"urn:Some:Name"), &a), S_OK);
  ASSERT_EQ(m_fields->get_Item(CComVariant(u"URN:SOME:NAME"), &again), S_OK);
  EXPECT_TRUE(a.IsEqualObject(again));
  LONG count = 0;
  ASSERT_EQ(m_fields->get_Count(&count), S_OK);
  // The second spelling found the first field instead of adding another.
  EXPECT_EQ(count, 1);
  ASSERT_EQ(m_fields->get_Item(CComVariant(LONG{0}), &byIndex), S_OK);
  EXPECT_TRUE(a.IsEqualObject(byIndex));
  CComPtr<Field> none;
  // Indexes start at 0, so with one field both 1 and -1 miss. Unlike an unknown name, an unknown
  // index adds nothing and is an error.
  EXPECT_EQ(m_fields->get_Item(CComVariant(LONG{1}), &none), static_cast<HRESULT>(0x800A0CC1u));
  EXPECT_EQ(m_fields->get_Item(CComVariant(LONG{-1}), &none), static_cast<HRESULT>(0x800A0CC1u));
  EXPECT_EQ(m_fields->get_Item(CComVariant(u""), &none), E_INVALIDARG);

  CComBSTR name;
  ASSERT_EQ(a->get_Name(&name), S_OK);
  EXPECT_EQ(name, u"urn:Some:Name");  // as first asked for

  ASSERT_EQ(a->put_Value(CComVariant(LONG{7})), S_OK);
  CComVariant value, committed;
  ASSERT_EQ(a->get_Value(&value), S_OK);
  ASSERT_EQ(a->get_UnderlyingValue(&committed), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(committed.vt, VT_EMPTY);  // not before Update
  ASSERT_EQ(m_fields->Update(), S_OK);
  // Emptied before it serves as an out parameter again, so the type checked next comes from this
  // call.
  committed.Clear();
  ASSERT_EQ(a->get_UnderlyingValue(&committed), S_OK);
  EXPECT_EQ(committed.vt, VT_I4);
  EXPECT_EQ(committed.lVal, 7);
}

TEST_F(CdoObjectsTest, SettingsTakeCdoDefaultsAndTheMailersValueTypes) {
  // Only the server is set, since it has no default; the values checked below are all defaults.
  Put(u"smtpserver", CComVariant(u"mail.example"));
  qn::mail::SmtpSettings s;
  ASSERT_EQ(Read(s), S_OK);
  EXPECT_EQ(s.server, "mail.example");
  EXPECT_EQ(s.port, 25);
  EXPECT_EQ(s.timeoutSeconds, 30);
  EXPECT_EQ(s.logon, qn::mail::SmtpLogon::Anonymous);
  EXPECT_FALSE(s.useSsl);

  // As the mailer sets them: I4 time-out, INT logon choice, I2 -1 for SSL.
  Put(u"smtpconnectiontimeout", CComVariant(LONG{5}));
  Put(u"sendusername", CComVariant(u"DOM\\user"));
  Put(u"sendpassword", CComVariant(u"s3cret"));
  Put(u"smtpusessl", CComVariant(static_cast<SHORT>(-1)));
  Put(u"smtpserverport", CComVariant(LONG{587}));
  // The row with 7 shows that an unknown method falls back to Anonymous instead of failing.
  const struct {
    LONG method;
    qn::mail::SmtpLogon logon;
  } logons[] = {{0, qn::mail::SmtpLogon::Anonymous},
                {1, qn::mail::SmtpLogon::Credentials},
                {2, qn::mail::SmtpLogon::Windows},
                {7, qn::mail::SmtpLogon::Anonymous}};
  for (const auto& l : logons) {
    Put(u"smtpauthenticate", CComVariant(l.method, VT_INT));
    ASSERT_EQ(Read(s), S_OK);
    EXPECT_EQ(s.logon, l.logon) << l.method;
  }
  // The last pass used method 7, so user and password are expected to be filled in even when the
  // logon is Anonymous.
  EXPECT_EQ(s.timeoutSeconds, 5);
  EXPECT_EQ(s.user, "DOM\\user");
  EXPECT_EQ(s.password, "s3cret");
  EXPECT_TRUE(s.useSsl);
  EXPECT_EQ(s.port, 587);

  // Values put after the last Update do not count.
  Put(u"smtpserver", CComVariant(u"other.example"));
  // Calls ReadSmtpSettings directly because Read would commit the new server first.
  ASSERT_EQ(qn::mail::ReadSmtpSettings(m_configuration, s), S_OK);
  EXPECT_EQ(s.server, "mail.example");
}

TEST_F(CdoObjectsTest, BadSettingsAreRefused) {
  qn::mail::SmtpSettings s;
  // No configuration at all and one without fields give the same answer.
  EXPECT_EQ(qn::mail::ReadSmtpSettings(nullptr, s), CDO_E_SMTP_SERVER_REQUIRED);
  EXPECT_EQ(Read(s), CDO_E_SMTP_SERVER_REQUIRED);
  // The ports 0 and 65536 lie just outside the accepted range. A colon is refused in a plain host
  // name, as the port has its own field, but accepted within the brackets of an IPv6 address.
  const struct {
    std::u16string segment;
    CComVariant value;
    HRESULT hr;
  } cases[] = {
      {u"smtpserver", CComVariant(u"host/path"), E_INVALIDARG},
      {u"smtpserver", CComVariant(u"user@host"), E_INVALIDARG},
      {u"smtpserver", CComVariant(u"host:25"), E_INVALIDARG},
      {u"smtpserver", CComVariant(u"[::1]"), S_OK},
      {u"smtpserverport", CComVariant(LONG{0}), E_INVALIDARG},
      {u"smtpserverport", CComVariant(LONG{65536}), E_INVALIDARG},
      {u"sendusing", CComVariant(LONG{1}), CDO_E_INVALID_SEND_OPTION},
      {u"sendusername", CComVariant(u"a\r\nb"), E_INVALIDARG},
      {u"sendpassword", CComVariant(u"pw\n"), E_INVALIDARG},
      {u"smtpconnectiontimeout", CComVariant(u"soon"), DISP_E_TYPEMISMATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.segment.begin(), c.segment.end()));
    // The comma expression empties the pointer before its address is taken, so the old
    // configuration is released first. A new one for each case keeps a bad value from spoiling the
    // cases after it.
    ASSERT_EQ(CConfiguration::CreateInstance(&(m_configuration = nullptr, m_configuration)), S_OK);
    m_fields.Release();
    ASSERT_EQ(m_configuration->get_Fields(&m_fields), S_OK);
    // A valid server comes first, so that a failure can only stem from the field under test. The
    // smtpserver cases overwrite it.
    Put(u"smtpserver", CComVariant(u"mail.example"));
    Put(c.segment, c.value);
    EXPECT_EQ(Read(s), c.hr);
  }
}

TEST_F(CdoObjectsTest, SendRefusesLineBreaksAndMissingAddressesBeforeConnecting) {
  // No server is reachable on port 1: a refusal must come before any attempt.
  Put(u"smtpserver", CComVariant(u"127.0.0.1"));
  Put(u"smtpserverport", CComVariant(LONG{1}));
  Put(u"smtpconnectiontimeout", CComVariant(LONG{1}));
  // The messages below share this configuration, and its values count only once committed.
  ASSERT_EQ(m_fields->Update(), S_OK);
  // If a check were skipped, its case would answer CDO_E_FAILED_TO_CONNECT like the control case,
  // so the other codes show that Send stopped earlier. The To text " ; " holds two blank elements
  // and thus counts as no recipient, while "not an address" is malformed.
  const struct {
    const char16_t* from;
    const char16_t* to;
    const char16_t* subject;
    HRESULT hr;
  } cases[] = {
      {u"a@h.example", u"b@h.example", u"Subject\r\nBcc: c@h.example", E_INVALIDARG},
      {u"a@h.example", u"b@h.example\nBcc: c@h.example", u"s", E_INVALIDARG},
      {u"a@h.example\r", u"b@h.example", u"s", E_INVALIDARG},
      {u"a@h.example", u"", u"s", CDO_E_RECIPIENT_MISSING},
      {u"a@h.example", u" ; ", u"s", CDO_E_RECIPIENT_MISSING},
      {u"", u"b@h.example", u"s", CDO_E_FROM_MISSING},
      {u"a@h.example", u"not an address", u"s", E_INVALIDARG},
      {u"a@h.example", u"b@h.example", u"s", CDO_E_FAILED_TO_CONNECT},  // the control case
  };
  for (const auto& c : cases) {
    CComPtr<IMessage> message;
    ASSERT_EQ(CMessage::CreateInstance(&message), S_OK);
    ASSERT_EQ(message->putref_Configuration(m_configuration), S_OK);
    ASSERT_EQ(message->put_From(CComBSTR(c.from)), S_OK);
    ASSERT_EQ(message->put_To(CComBSTR(c.to)), S_OK);
    ASSERT_EQ(message->put_Subject(CComBSTR(c.subject)), S_OK);
    // The texts are plain ASCII, so copying each unit into a char keeps them readable in a failure
    // message.
    EXPECT_EQ(message->Send(), c.hr) << std::string(c.to, c.to + std::char_traits<char16_t>::length(c.to));
  }
}

TEST_F(CdoObjectsTest, AMessageKeepsItsTextsAndMakesItsOwnConfigurationOnce) {
  CComPtr<IMessage> message;
  ASSERT_EQ(CMessage::CreateInstance(&message), S_OK);
  // The length is given because a view made from the pointer alone would end at the NUL, after
  // "a".
  ASSERT_EQ(message->put_TextBody(CComBSTR(std::u16string_view(u"a\0b", 3))), S_OK);
  // A null string is accepted and reads back as an empty one.
  ASSERT_EQ(message->put_Subject(nullptr), S_OK);
  CComBSTR body, subject;
  ASSERT_EQ(message->get_TextBody(&body), S_OK);
  ASSERT_EQ(message->get_Subject(&subject), S_OK);
  EXPECT_EQ(body.View(), std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(subject.Length(), 0u);

  CComPtr<IConfiguration> first, second;
  ASSERT_EQ(message->get_Configuration(&first), S_OK);
  ASSERT_EQ(message->get_Configuration(&second), S_OK);
  // The first get_Configuration makes the configuration and the second must return that same
  // object, or fields set through one pointer would be lost to the other.
  EXPECT_TRUE(first.IsEqualObject(second));
  ASSERT_EQ(message->putref_Configuration(m_configuration), S_OK);
  // Lets go of the message's own configuration before the pointer is filled again; the one put in
  // must now take its place.
  second.Release();
  ASSERT_EQ(message->get_Configuration(&second), S_OK);
  EXPECT_TRUE(second.IsEqualObject(m_configuration));
}

}  // namespace
