// The account picker over a directory of its own: what a typed text resolves
// to under each option, the events a host sees, and the browser chosen by
// the keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <vector>

#include "AccountPickerControl.h"
#include "AccountResolution.h"
#include "Atl.h"
#include "CAccountBrowser.h"
#include "CComBSTR.h"
#include "Directory.h"
#include "OCIdl.h"
#include "ScopedMachineRoot.h"

namespace {

// Records the events by dispatch id, with the text of event 1.
class CRecordingSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
 public:
  // The events interface is a dispatch interface without methods of its own, so a query for it is
  // answered with the same IDispatch.
  BEGIN_COM_MAP(CRecordingSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IAccountPickerEvents, IDispatch)
  END_COM_MAP()
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // An event is kept as its id in text, such as "3"; event 1 with a single string argument adds
  // that string, as in "1:svc-mail".
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    std::string event = std::to_string(id);
    if (id == 1 && params->cArgs == 1 && params->rgvarg[0].vt == VT_BSTR)
      event += ":" + QString::fromStdU16String(params->rgvarg[0].bstrVal).toStdString();
    events.push_back(event);
    return S_OK;
  }
  std::vector<std::string> events;
};

// Gives each test a fresh directory and picker. Advise is a separate step, so a test that looks at
// results alone runs without a sink.
class AccountPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The accounts differ in what the cases need: one has a mail address, one has none, and two
    // share the display name Twin but lie in different organizational units, which makes that name
    // ambiguous.
    qn::Directory directory = qn::Directory::Open();
    directory.AddAccount({.samAccountName = u"svc-mail", .displayName = u"Service Mail", .mail = u"svc@tarvel.local"},
                         u"P-1");
    directory.AddAccount({.samAccountName = u"svc-plain", .displayName = u"Service Plain"}, u"P-2");
    directory.AddAccount(
        {.samAccountName = u"twin1", .displayName = u"Twin", .distinguishedName = u"CN=Twin,OU=A,DC=tarvel,DC=local"},
        u"P-3");
    directory.AddAccount(
        {.samAccountName = u"twin2", .displayName = u"Twin", .distinguishedName = u"CN=Twin,OU=B,DC=tarvel,DC=local"},
        u"P-4");
    m_control = qn::CreateAccountPicker(&m_host);
    ASSERT_EQ(m_control.unknown->QueryInterface(IID_IAccountPicker, reinterpret_cast<void**>(&m_picker)), S_OK);
  }

  void Advise() {
    CComObject<CRecordingSink>* sink = nullptr;
    ASSERT_EQ(CComObject<CRecordingSink>::CreateInstance(&sink), S_OK);
    // m_sink is a plain pointer for reading the events; m_sinkObject holds the reference that
    // keeps the sink alive.
    m_sink = sink;
    m_sinkObject = sink;
    CComQIPtr<IConnectionPointContainer> container(m_control.unknown);
    ASSERT_TRUE(container);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IAccountPickerEvents, &m_point), S_OK);
    ASSERT_EQ(m_point->Advise(m_sinkObject, &m_cookie), S_OK);
  }
  void TearDown() override {
    // Without a call to Advise there is no connection point and nothing to undo.
    if (m_point) m_point->Unadvise(m_cookie);
  }

  void Set(bool a, bool b, bool c) {
    m_picker->put_OptionB(b ? VARIANT_TRUE : VARIANT_FALSE);
    m_picker->put_OptionC(c ? VARIANT_TRUE : VARIANT_FALSE);
    m_picker->put_OptionA(a ? VARIANT_TRUE : VARIANT_FALSE);
  }
  std::string Path() {
    CComBSTR path;
    EXPECT_EQ(m_picker->get_ADsPath(&path), S_OK);
    return path ? QString::fromStdU16String(path.m_str).toStdString() : "";
  }
  // Takes the getter as a member pointer so that one helper serves the flags. The comparison is
  // with VARIANT_TRUE itself, so a getter answering some other nonzero value would count as false.
  bool Flag(HRESULT (STDMETHODCALLTYPE IAccountPicker::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL value = VARIANT_FALSE;
    EXPECT_EQ((m_picker.p->*get)(&value), S_OK);
    return value == VARIANT_TRUE;
  }
  // Found by the object name that the widget's constructor gives its edit; the two strings must
  // stay the same.
  QLineEdit* Edit() { return m_control.widget->findChild<QLineEdit*>(QStringLiteral("accountText")); }

  // Declared first, so it exists before the directory is opened and outlasts the widget and the
  // COM pointers below.
  qn::test::ScopedMachineRoot m_root{"picker"};
  QWidget m_host;
  qn::PickerControl m_control;
  CComPtr<IAccountPicker> m_picker;
  CRecordingSink* m_sink = nullptr;
  CComPtr<IDispatch> m_sinkObject;
  CComPtr<IConnectionPoint> m_point;
  DWORD m_cookie = 0;
};

TEST_F(AccountPicker, ResolvesTypedTextUnderItsOptions) {
  const char* kMailDn = "CN=Service Mail,CN=Users,DC=tarvel,DC=local";
  const struct {
    const char16_t* text;
    bool optionA, optionB;
    const char* path;
    bool hasMail, entryKind;
  } cases[] = {
      {u"svc-mail", false, false, kMailDn, true, false},
      {u"TARVEL\\SVC-MAIL", false, false, kMailDn, true, false},
      {u"svc-mail@tarvel.local", false, false, kMailDn, true, false},
      {u"service mail", false, false, kMailDn, true, false},
      {u"  svc-mail ", false, false, kMailDn, true, false},
      {u"svc@tarvel.local", false, false, "", false, false},
      {u"svc@tarvel.local", true, true, kMailDn, true, false},
      {u"svc-plain", true, true, "CN=Service Plain,CN=Users,DC=tarvel,DC=local", false, false},
      {u"Twin", true, true, "", false, false},
      {u"nobody", true, true, "", false, false},
      {u"", true, true, "", false, false},
      {u"someone@elsewhere.example", false, true, "", false, false},
      {u"someone@elsewhere.example", true, true, "", true, true},
      {u"some one@elsewhere.example", true, true, "", false, false},
  };
  for (const auto& c : cases) {
    const std::string what = QString::fromStdU16String(c.text).toStdString();
    Set(c.optionA, c.optionB, true);
    ASSERT_EQ(m_picker->put_AccountName(CComBSTR(c.text)), S_OK) << what;
    EXPECT_EQ(Path(), c.path) << what;
    EXPECT_EQ(Flag(&IAccountPicker::get_HasMailAddress), c.hasMail) << what;
    EXPECT_EQ(Flag(&IAccountPicker::get_EntryKind), c.entryKind) << what;
    CComBSTR shown;
    m_picker->get_AccountName(&shown);
    // However the text resolved, AccountName and the edit must show the same; a null string counts
    // as empty.
    EXPECT_EQ(QString::fromStdU16String(shown ? shown.m_str : u""), Edit()->text()) << what;
  }
}

// Typing "svc-mai" raises event 1 at each key but event 4 just once, as the state stays
// unresolved. The final "l" completes svc-mail and raises event 3.
TEST_F(AccountPicker, TypingRaisesTheNameAndTheResolutionEvents) {
  Advise();
  Set(false, false, true);
  Edit()->setFocus();
  QTest::keyClicks(Edit(), "svc-mai");
  QTest::keyClick(Edit(), Qt::Key_L);
  EXPECT_EQ(m_sink->events.front(), "1:s");
  EXPECT_EQ(m_sink->events.back(), "3") << "resolves at each change";
  EXPECT_EQ(std::count(m_sink->events.begin(), m_sink->events.end(), "4"), 1) << "said once while unresolved";
  EXPECT_TRUE(Flag(&IAccountPicker::get_HasMailAddress));

  // Without OptionC the resolution waits for Enter.
  m_sink->events.clear();
  Set(false, false, false);
  QTest::keyClick(Edit(), Qt::Key_X);
  // The whole list is compared, so this also checks that changing the options raised nothing.
  EXPECT_EQ(m_sink->events, std::vector<std::string>{"1:svc-mailx"});
  // Return makes the line edit emit editingFinished, which reaches the picker as
  // OnEditingFinished.
  QTest::keyClick(Edit(), Qt::Key_Return);
  EXPECT_EQ(m_sink->events.back(), "4");
  EXPECT_FALSE(Flag(&IAccountPicker::get_HasMailAddress));
}

TEST_F(AccountPicker, BrowseShowsTheAccountChosenByTheKeyboard) {
  Advise();
  m_host.show();
  // The rows build on each other: Escape in the last one must leave the "twin2" chosen before it.
  // That account is shown by its account name, while "plain" gives a display name that is not
  // shared.
  const struct {
    const char* search;
    Qt::Key key;
    HRESULT result;
    const char* shown;
  } cases[] = {
      {"plain", Qt::Key_Return, S_OK, "Service Plain"},
      {"twin2", Qt::Key_Return, S_OK, "twin2"},
      {"mail", Qt::Key_Escape, S_FALSE, "twin2"},
  };
  for (const auto& c : cases) {
    // Browse does not return until the dialog closes, so the keys are queued beforehand and run
    // from the dialog's own event loop, where it is the active modal widget.
    QTimer::singleShot(0, [&] {
      auto* browser = qobject_cast<qn::CAccountBrowser*>(QApplication::activeModalWidget());
      ASSERT_TRUE(browser);
      QWidget* search = browser->findChild<QWidget*>(QStringLiteral("search"));
      QTest::keyClicks(search, c.search);
      QTest::keyClick(search, c.key);
    });
    EXPECT_EQ(m_picker->Browse(), c.result) << c.search;
    EXPECT_EQ(Edit()->text().toStdString(), c.shown) << c.search;
  }
  EXPECT_EQ(m_sink->events.front(), "1:Service Plain");
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin when constructed. The last
  // argument 0 keeps a platform already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
