// The library as its callers reach it: registered from its shared library and
// created by CLSID through the registry of the machine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "FaultInjector.h"
#include "FennickTestSupport.h"
#include "ObjBase.h"

namespace qn::store {
namespace {

// The test needs its steps in this order: COM is initialised, the library registers its classes,
// and only then can CoCreateInstance find them by CLSID. TestRoot and TestOrg come first, so the
// organisation is there before a session logs on.
TEST(FennickServer, RegistersAndIsCreatedByClsid) {
  testing::TestRoot root;
  testing::TestOrg org;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // RTLD_NOW binds every symbol at load, so an unresolved one fails here with dlerror's text
  // instead of at a later call.
  void* library = dlopen(FENNICK_LIBRARY, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_EQ(registerServer(), S_OK);
  {
    // The block ends before CoUninitialize, so each smart pointer in it has released its object by
    // then.
    CComPtr<IFennickMailSession2> session;
    ASSERT_EQ(CoCreateInstance(CLSID_FennickMailSession, nullptr, CLSCTX_ALL, IFennickMailSession2::kIID,
                               reinterpret_cast<void**>(&session)),
              S_OK);
    ASSERT_EQ(OleRun(session), S_OK);
    ASSERT_EQ(session->Initialize(0), S_OK);
    // The two empty strings name no mailbox, yet MailboxName below has to be Alice's, because
    // TestOrg gives her the account of the test process.
    ASSERT_EQ(session->CreateProfile(CComBSTR(u"Quenmar TV"), CComBSTR(u""), CComBSTR(u"")), S_OK);
    ASSERT_EQ(session->Logon(CComBSTR(u"Quenmar TV")), S_OK);
    CComPtr<IFennickMailStore> store;
    ASSERT_EQ(session->get_MailStore(&store), S_OK);
    // Late-bound too, as a script would call it.
    CComQIPtr<IDispatch> dispatch(store);
    LPOLESTR name = const_cast<LPOLESTR>(u"MailboxName");
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    // A property get takes no arguments, so the parameter block stays all zero.
    DISPPARAMS none{};
    CComVariant result;
    ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(result.bstrVal), u"Alice Archer");
    // Logoff has to succeed while store and dispatch still hold references.
    EXPECT_EQ(session->Logoff(), S_OK);

    CComPtr<IFennickFile> file;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FennickFile, nullptr, CLSCTX_ALL, IFennickFile::kIID, reinterpret_cast<void**>(&file)),
        S_OK);

    // The organisation side, created as the service's context factory does.
    struct Class {
      const CLSID* clsid;
      const IID* iid;
    };
    for (const Class& c : {Class{&CLSID_ExchangeServices, &IFennickExchangeServices::kIID},
                           Class{&CLSID_ExchangeOrganizationProcessor, &IExchangeOrganizationProcessor::kIID},
                           Class{&CLSID_ExchangeServerProcessor, &IExchangeServerProcessor::kIID},
                           Class{&CLSID_ExchangePublicFolderProcessor, &IExchangePublicFolderProcessor::kIID}}) {
      // Each object is created as IUnknown and run before its own interface is asked for, so a
      // missing interface shows apart from a failed creation. Both pointers are released before
      // the next class.
      CComPtr<IUnknown> object;
      ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_ALL, IUnknown::kIID, reinterpret_cast<void**>(&object)),
                S_OK);
      ASSERT_EQ(OleRun(object), S_OK);
      CComPtr<IUnknown> queried;
      EXPECT_EQ(object->QueryInterface(*c.iid, reinterpret_cast<void**>(&queried)), S_OK);
    }
  }
  CoUninitialize();
}

}  // namespace
}  // namespace qn::store
