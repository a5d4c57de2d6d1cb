// A report asked for inside a call from another process is shown once, after
// that call, when the GUI thread is back in its event loop. The remoting test
// server plays the service calling the program back.
#include <QCoreApplication>

#include "CComPtr.h"
#include "CRegKey.h"
#include "CRtCallObserver.h"
#include "ConfigFixture.h"
#include "ErrorReporting.h"
#include "Guid.h"
#include "ObjBase.h"
#include "QtCallDispatcher.h"
#include "WideString.h"

namespace {

// Links the test class to its server entry; the same id is written under the class and under
// AppID.
constexpr GUID kAppId = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x70}};

void SetClassesRootString(const std::u16string& path, const char16_t* name, const std::u16string& text) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, path.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(name, text), ERROR_SUCCESS);
}

class DeferredReport : public ConfigFixture {
 protected:
  // The base comes first because the registration has to land in the test's own root. The class
  // needs its AppID and LocalServer32 entries before CoCreateInstance can start the server
  // process.
  void SetUp() override {
    ConfigFixture::SetUp();
    const std::u16string appId = qn::GuidToString(kAppId);
    const std::u16string key = u"CLSID\\" + qn::GuidToString(CLSID_RtTest);
    SetClassesRootString(key, u"AppID", appId);
    SetClassesRootString(key + u"\\LocalServer32", nullptr, qn::ToUtf16(QN_REMOTING_TEST_SERVER));
    SetClassesRootString(u"AppID\\" + appId, nullptr, u"Remoting test server");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_RtTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, reinterpret_cast<void**>(&m_server)),
        S_OK);
  }
  // The server is told to quit while its proxy still works, the proxy is released before COM is
  // closed, and the root goes last.
  void TearDown() override {
    if (m_server) {
      m_server->Quit();
      m_server.Release();
    }
    CoUninitialize();
    ConfigFixture::TearDown();
  }

  CComPtr<IRtTest> m_server;
};

TEST_F(DeferredReport, IsShownOnceAfterTheIncomingCallWithItsOperation) {
  qn::QtCallDispatcher dispatcher;
  CSettingsHolder holder;
  CComPtr<CRtCallObserver> observer;
  // Attach takes over the new object's reference without adding one, so the pointer's release
  // balances the creation.
  observer.Attach(new CRtCallObserver());
  // 99 cannot be mistaken for a real count: if the callback never ran, the comparison with 0
  // fails.
  size_t boxesDuringCall = 99;
  // Runs while Notify is still waiting for the server, that is, inside an incoming call. The
  // report made here must therefore not open a box yet.
  observer->during = [&] {
    holder.Operation = u"Observing the service";
    holder.ReportError(nullptr, E_ACCESSDENIED);
    boxesDuringCall = m_prompter->shown.size();
  };
  ASSERT_EQ(m_server->Notify(observer, 1), S_OK);
  EXPECT_EQ(boxesDuringCall, 0u);
  EXPECT_TRUE(m_prompter->shown.empty());

  // Changed before the box appears, to show that the report kept the operation it was made with.
  holder.Operation = u"Something later";
  QCoreApplication::processEvents();
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_EQ(m_prompter->shown[0].text, LocalErrorText(E_ACCESSDENIED, u"Observing the service"));
  // A second round of events proves that the report was not queued twice.
  QCoreApplication::processEvents();
  EXPECT_EQ(m_prompter->shown.size(), 1u);

  // Outside a call the box comes at once.
  holder.ReportError(nullptr, E_FAIL);
  EXPECT_EQ(m_prompter->shown.size(), 2u);
}

}  // namespace
