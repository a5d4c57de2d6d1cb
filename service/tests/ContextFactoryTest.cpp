// The context factory and the configuration snapshot class in the test's own
// process: a new object for every read, processors that walk the
// organisation, a logger on the service's analysis manager, a class that is
// not there, and the snapshot holder's manager rule.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CRecordingProcessorSink.h"
#include "MachineRoot.h"
#include "MapiTags.h"
#include "SmallOrganisationWalk.h"
#include "Registry.h"
#include "ServerRegistration.h"
#include "ServiceOrganisationTest.h"
#include "WideString.h"

namespace {

using qn::store::testing::CRecordingProcessorSink;

class ContextFactoryTest : public ServiceOrganisationTest {
 protected:
  // Each call reads the property again and gets another factory, so a test that needs one and the
  // same factory keeps the first result. A failed read is recorded and a null pointer is returned.
  CComPtr<IServiceContextClassFactory> Factory() {
    CComPtr<IServiceContextClassFactory> factory;
    EXPECT_EQ(S_OK, m_control->get_ServiceContextClassFactory(&factory));
    return factory;
  }
};

// The type of a property getter on the factory. Each property has its own interface type, which
// Make deduces from the getter it is given; the calling convention is part of the type and has to
// match.
template <class I>
using Getter = HRESULT (STDMETHODCALLTYPE IServiceContextClassFactory::*)(I**);

// Reduces the typed result to IUnknown so that getters of different types fit into one table. The
// returned pointer takes its own reference before the local one gives up its reference.
template <class I>
CComPtr<IUnknown> Make(IServiceContextClassFactory* factory, Getter<I> getter) {
  CComPtr<I> object;
  EXPECT_EQ(S_OK, (factory->*getter)(&object));
  return CComPtr<IUnknown>(object.p);
}

TEST_F(ContextFactoryTest, EveryReadMakesANewObject) {
  const CComPtr<IServiceContextClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  EXPECT_FALSE(factory.IsEqualObject(Factory()));
  const std::vector<std::pair<const char*, std::function<CComPtr<IUnknown>()>>> properties = {
      {"ExchangeOrganizationProcessor",
       [&] { return Make(factory.p, &IServiceContextClassFactory::get_ExchangeOrganizationProcessor); }},
      {"ExchangePublicFolderProcessor",
       [&] { return Make(factory.p, &IServiceContextClassFactory::get_ExchangePublicFolderProcessor); }},
      {"ExchangeServerProcessor",
       [&] { return Make(factory.p, &IServiceContextClassFactory::get_ExchangeServerProcessor); }},
      {"TransactionLogger", [&] { return Make(factory.p, &IServiceContextClassFactory::get_TransactionLogger); }},
      {"ExchangeServices", [&] { return Make(factory.p, &IServiceContextClassFactory::get_ExchangeServices); }},
  };
  for (const auto& [name, make] : properties) {
    // Both objects are held at the same time. If the first were released before the second is
    // made, the second could land at the same address and be taken for the same object.
    const CComPtr<IUnknown> first = make();
    const CComPtr<IUnknown> second = make();
    ASSERT_TRUE(first && second) << name;
    EXPECT_FALSE(first.IsEqualObject(second)) << name;
  }
  // This property is typed as plain IUnknown, so only a query shows that the right kind of object
  // is behind it.
  CComPtr<IUnknown> services;
  ASSERT_EQ(S_OK, factory->get_ExchangeServices(&services));
  EXPECT_TRUE(CComQIPtr<IFennickExchangeServices>(services));
}

TEST_F(ContextFactoryTest, TheProcessorsWalkTheOrganisationAServersMailboxesAndThePublicFolders) {
  // The walk needs nothing but a factory; the processors it uses are made through it and not
  // created directly by the test.
  qn::service::testing::WalkSmallOrganisation(Factory());
}

TEST_F(ContextFactoryTest, ALoggerFromTheFactoryWritesTheServicesAnalysisTransactions) {
  // The mode has to be on before the manager is fetched: the control hands out its analysis
  // manager only in analysis mode, and asked earlier it would give the normal one.
  ASSERT_EQ(S_OK, m_control->put_AnalysisMode(VARIANT_TRUE));
  CComPtr<IQnTransactionManager> manager;
  ASSERT_EQ(S_OK, m_control->get_TransactionManager(&manager));
  CComQIPtr<IQnTransactionManager2> manager2(manager);
  ASSERT_TRUE(manager2);
  const std::u16string file = u"C:\\Tarvel Tests\\Analysis.txt";
  // The folder is made because the logger writes into an existing one. A file from an earlier run
  // is removed, as its text could satisfy the search at the end.
  std::filesystem::create_directories(qn::MapWindowsPath(file).parent_path());
  std::filesystem::remove(qn::MapWindowsPath(file));
  {
    CComPtr<ITransactionLogger> logger;
    ASSERT_EQ(S_OK, Factory()->get_TransactionLogger(&logger));
    // Manager and file name are set before the logger is started, and the transaction begins only
    // once it runs. The logger is then stopped and released before the file is read.
    ASSERT_EQ(S_OK, logger->put_TransactionManager(manager2));
    ASSERT_EQ(S_OK, logger->put_FileName(Text(file)));
    ASSERT_EQ(S_OK, logger->put_Started(VARIANT_TRUE));
    CComPtr<IQnTransaction> transaction;
    ASSERT_EQ(S_OK, manager->StartTransaction(&transaction));
    ASSERT_EQ(S_OK, transaction->put_Title(Text(u"Analysed mailbox Alice Archer")));
    ASSERT_EQ(S_OK, transaction->put_Status(TSComplete));
    ASSERT_EQ(S_OK, logger->put_Started(VARIANT_FALSE));
  }
  std::ifstream in(qn::MapWindowsPath(file), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two bytes make one UTF-16 unit and an odd last byte is dropped. The bytes are copied because
  // the buffer's address need not suit a char16_t pointer. A file that was never written gives an
  // empty text, so the search fails.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  EXPECT_NE(std::u16string::npos, text.find(u"Analysed mailbox Alice Archer")) << qn::ToUtf8(text);
}

TEST_F(ContextFactoryTest, AClassThatIsNotThereAnswersItsActivationErrorAndTheFactoryStaysUsable) {
  const CComPtr<IServiceContextClassFactory> factory = Factory();
  const char16_t* services = u"CLSID\\{190A5313-0B74-49DA-95D5-84CA28CCD92E}";
  // Removes the registration that activation looks up, so the failure comes from COM and not from
  // the class.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, services));
  // A marker that is only compared, never used as an object. It shows that a failing getter leaves
  // the caller's pointer as it was, not even setting it to null.
  IUnknown* const untouched = reinterpret_cast<IUnknown*>(0x1);
  IUnknown* object = untouched;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, factory->get_ExchangeServices(&object));
  EXPECT_EQ(untouched, object);
  CComPtr<IExchangeOrganizationProcessor> processor;
  EXPECT_EQ(S_OK, factory->get_ExchangeOrganizationProcessor(&processor));
  // Puts the registration back. The factory made before the deletion must then succeed, which
  // shows that it tries each activation afresh and does not remember the failure.
  ASSERT_EQ(S_OK, qn::test::RegisterServerLibrary(QN_FENNICK_LIBRARY));
  CComPtr<IUnknown> again;
  EXPECT_EQ(S_OK, factory->get_ExchangeServices(&again));
}

class TarvelConfigTest : public ServiceOrganisationTest {};

TEST_F(TarvelConfigTest, HoldsTwoListsAndOnlyATransactionManager) {
  CComPtr<ITarvelConfig> config = Create<ITarvelConfig>(CLSID_TarvelConfig);
  ASSERT_TRUE(config);
  CComPtr<ITarvelServerList> servers;
  CComPtr<ITarvelFolderList> folders;
  ASSERT_EQ(S_OK, config->get_Servers(&servers));
  ASSERT_EQ(S_OK, config->get_PublicFolders(&folders));
  EXPECT_TRUE(servers && folders);
  CComPtr<IUnknown> stored;
  ASSERT_EQ(S_OK, config->get_TransactionManager(&stored));
  // A new configuration object starts without a manager, and reading it is a success with a null
  // result.
  EXPECT_EQ(nullptr, stored.p);

  CComPtr<IQnTransactionManager> manager;
  ASSERT_EQ(S_OK, m_control->get_TransactionManager(&manager));
  ASSERT_EQ(S_OK, config->put_TransactionManager(manager));
  ASSERT_EQ(S_OK, config->get_TransactionManager(&stored));
  EXPECT_TRUE(stored.IsEqualObject(manager));
  // An object without the interface stores null and still succeeds.
  ASSERT_EQ(S_OK, config->put_TransactionManager(servers));
  // Emptied by hand because the address operator of CComPtr expects a null pointer, and this one
  // still holds the manager. The other reads start from null.
  stored.Release();
  ASSERT_EQ(S_OK, config->get_TransactionManager(&stored));
  EXPECT_EQ(nullptr, stored.p);
  // Set again first, so that the null put next has something to clear.
  ASSERT_EQ(S_OK, config->put_TransactionManager(manager));
  ASSERT_EQ(S_OK, config->put_TransactionManager(nullptr));
  ASSERT_EQ(S_OK, config->get_TransactionManager(&stored));
  EXPECT_EQ(nullptr, stored.p);
  // Save succeeds although no transaction manager is set at this point.
  EXPECT_EQ(S_OK, config->Save());
}

}  // namespace
