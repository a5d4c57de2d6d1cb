// The manager's records, handles and errors, without running a service.
#include <fstream>
#include <functional>

#include "Error.h"
#include "FileLock.h"
#include "ImpersonationScope.h"
#include "NamingApi.h"
#include "OrgDatabase.h"
#include "RegTreeSnapshot.h"
#include "ServiceFixture.h"
#include "ServiceManager.h"
#include "ServiceRuntime.h"
#include "ThreadIdentity.h"

namespace qn::test {
namespace {

// Each test gets a fresh fixture, and with it its own machine root and manager handle, so the same
// service name can be used in several tests. The image is mostly /bin/true because a record needs
// some program, not one that can serve.
class ServiceManagerTest : public ServiceFixture {};

// Checks the record from both sides: first the raw registry values under the service's key, then
// what the query calls give back for the same service.
TEST_F(ServiceManagerTest, ARecordIsKeptAsWindowsKeepsIt) {
  ScHandle service(CreateServiceW(Manager(), u"QnSample", u"Quenmar Sample", SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  u"\"C:\\Program Files\\Qn\\QnSample.exe\"", nullptr, nullptr, u"RPCSS\0SamSS\0",
                                  nullptr, nullptr));
  // The checks below need the service to exist, so a failed create ends the test here.
  ASSERT_TRUE(service);
  SERVICE_DESCRIPTIONW description{const_cast<char16_t*>(u"Compresses things")};
  ASSERT_TRUE(ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description));
  // RecordValues prints each NUL as a bar, so the REG_MULTI_SZ list RPCSS, SamSS ends in two: one
  // closes the last name, one the list. Start 2 is SERVICE_AUTO_START and Type 16 is
  // SERVICE_WIN32_OWN_PROCESS. The null account given above is stored as LocalSystem.
  EXPECT_EQ((std::vector<std::string>{"DependOnService 7 RPCSS|SamSS||", "Description 1 Compresses things|",
                                      "DisplayName 1 Quenmar Sample|", "ErrorControl 4 1",
                                      "ImagePath 2 \"C:\\Program Files\\Qn\\QnSample.exe\"|",
                                      "ObjectName 1 LocalSystem|", "Start 4 2", "Type 4 16"}),
            RecordValues(u"QnSample"));

  // The configuration comes back packed after the structure, its size asked first.
  ScHandle reopened = Open(u"qnsample", SERVICE_QUERY_CONFIG);
  // The handle above was opened as "qnsample" while the record is "QnSample", so this part also
  // depends on names being matched without regard to case.
  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceConfigW(reopened.Get(), nullptr, 0, &needed));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
  // One byte less than the size just answered must still be refused, which shows that the answer
  // is exact. The call writes `needed` again, and the next call relies on that value being the
  // full size.
  EXPECT_FALSE(QueryServiceConfigW(reopened.Get(), config, needed - 1, &needed));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  ASSERT_TRUE(QueryServiceConfigW(reopened.Get(), config, needed, &needed));
  EXPECT_EQ(SERVICE_AUTO_START, config->dwStartType);
  EXPECT_EQ(u"\"C:\\Program Files\\Qn\\QnSample.exe\"", std::u16string(config->lpBinaryPathName));
  // The length 13 takes in the whole list: 5 for RPCSS, 1 NUL, 5 for SamSS, 1 NUL and the closing
  // NUL. Without an explicit length the comparison would end at the first NUL and miss SamSS.
  EXPECT_EQ(std::u16string(u"RPCSS\0SamSS\0", 13), std::u16string(config->lpDependencies, 13));
  EXPECT_EQ(u"LocalSystem", std::u16string(config->lpServiceStartName));
  EXPECT_EQ(u"Quenmar Sample", std::u16string(config->lpDisplayName));
  // The strings must lie inside the caller's own buffer, behind the fixed structure and before its
  // end, since the caller frees nothing but that buffer.
  for (LPWSTR text : {config->lpBinaryPathName, config->lpDisplayName})
    EXPECT_TRUE(reinterpret_cast<BYTE*>(text) >= buffer.data() + sizeof(QUERY_SERVICE_CONFIGW) &&
                reinterpret_cast<BYTE*>(text) < buffer.data() + needed);

  // Cleared so that the size used for the next buffer can come from this call alone and not from
  // the configuration query before it.
  needed = 0;
  EXPECT_FALSE(QueryServiceConfig2W(reopened.Get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed));
  std::vector<BYTE> descriptionBuffer(needed);
  ASSERT_TRUE(
      QueryServiceConfig2W(reopened.Get(), SERVICE_CONFIG_DESCRIPTION, descriptionBuffer.data(), needed, &needed));
  EXPECT_EQ(u"Compresses things",
            std::u16string(reinterpret_cast<LPSERVICE_DESCRIPTIONW>(descriptionBuffer.data())->lpDescription));
}

// SERVICE_NO_CHANGE and null pointers mean "leave as it is", whereas an empty string or an empty
// list is a value of its own. The test goes through both meanings.
TEST_F(ServiceManagerTest, ChangesTakeWhatIsGivenAndLeaveTheRest) {
  ScHandle service = Create(u"Changing", u"/bin/true");
  // Changes the start type, the dependencies and the display name and passes "no change" for
  // everything else, so the type, error control, image and account below must still be those
  // Create gave.
  ASSERT_TRUE(ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, u"RPCSS\0", nullptr, nullptr, u"Changed Name"));
  std::vector<std::string> values = RecordValues(u"Changing");
  // Start 4 is SERVICE_DISABLED. The image is in quotes because the fixture's Create adds them
  // around the path.
  EXPECT_EQ(
      (std::vector<std::string>{"DependOnService 7 RPCSS||", "DisplayName 1 Changed Name|", "ErrorControl 4 1",
                                "ImagePath 2 \"/bin/true\"|", "ObjectName 1 LocalSystem|", "Start 4 4", "Type 4 16"}),
      values);
  // An empty list removes the dependencies; an empty description the description.
  ASSERT_TRUE(ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, u"\0", nullptr, nullptr, nullptr));
  SERVICE_DESCRIPTIONW description{const_cast<char16_t*>(u"")};
  ASSERT_TRUE(ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description));
  // Of the seven values listed above only DependOnService is gone, which leaves six. This service
  // never had a description, so setting an empty one must not leave a Description value behind
  // either.
  EXPECT_EQ(6u, RecordValues(u"Changing").size());
}

// Collects the error of every bad call in one table, compares them afterwards, and finally checks
// that no refused create left a service behind.
TEST_F(ServiceManagerTest, BadCallsAnswerWindowsErrorsAndChangeNothing) {
  ScHandle existing = Create(u"Existing", u"/bin/true");
  ScHandle other = Create(u"Other", u"/bin/true");
  // One character more than the 256 a service name may have.
  const std::u16string tooLong(257, u'x');
  char16_t unterminated[300];
  std::fill(std::begin(unterminated), std::end(unterminated), u'x');
  // The 12 bytes are six UTF-16 units, RPCSS and its NUL. The 294 units after them are all 'x', so
  // a reader looking for the list's end finds none within the array.
  std::memcpy(unterminated, u"RPCSS\0", 12);  // no empty name follows before the bound
  SERVICE_STATUS status;
  DWORD needed = 0;
  // Answers the error of one create call, or ERROR_SUCCESS if it went through. In that case the
  // handle is closed on return but the service stays, and the list at the end of the test would
  // show it.
  auto create = [&](LPCWSTR name, LPCWSTR display, DWORD type, DWORD start, LPCWSTR image, LPCWSTR deps,
                    LPCWSTR account) {
    ScHandle made(CreateServiceW(Manager(), name, display, SERVICE_ALL_ACCESS, type, start, SERVICE_ERROR_NORMAL, image,
                                 nullptr, nullptr, deps, account, nullptr));
    return made ? ERROR_SUCCESS : GetLastError();
  };
  constexpr DWORD own = SERVICE_WIN32_OWN_PROCESS, demand = SERVICE_DEMAND_START;
  struct Case {
    const char* name;
    DWORD error;
    DWORD expected;
  };
  // The calls run while this array is being built, from top to bottom, and each entry reads its
  // error straight after its own call. The loop below compares stored numbers and calls the
  // manager no more.
  const Case cases[] = {
      {"empty name", create(u"", nullptr, own, demand, u"/bin/true", nullptr, nullptr), ERROR_INVALID_NAME},
      {"long name", create(tooLong.c_str(), nullptr, own, demand, u"/bin/true", nullptr, nullptr), ERROR_INVALID_NAME},
      {"slash", create(u"a/b", nullptr, own, demand, u"/bin/true", nullptr, nullptr), ERROR_INVALID_NAME},
      {"backslash", create(u"a\\b", nullptr, own, demand, u"/bin/true", nullptr, nullptr), ERROR_INVALID_NAME},
      {"exists", create(u"EXISTING", nullptr, own, demand, u"/bin/true", nullptr, nullptr), ERROR_SERVICE_EXISTS},
      {"built-in", create(u"rpcss", nullptr, own, demand, u"/bin/true", nullptr, nullptr), ERROR_SERVICE_EXISTS},
      {"display is a name", create(u"New", u"other", own, demand, u"/bin/true", nullptr, nullptr),
       ERROR_DUPLICATE_SERVICE_NAME},
      {"driver", create(u"New", nullptr, SERVICE_KERNEL_DRIVER, demand, u"/bin/true", nullptr, nullptr),
       ERROR_INVALID_PARAMETER},
      {"boot start", create(u"New", nullptr, own, SERVICE_BOOT_START, u"/bin/true", nullptr, nullptr),
       ERROR_INVALID_PARAMETER},
      {"no image", create(u"New", nullptr, own, demand, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {"unterminated dependencies", create(u"New", nullptr, own, demand, u"/bin/true", unterminated, nullptr),
       ERROR_INVALID_PARAMETER},
      {"unknown account", create(u"New", nullptr, own, demand, u"/bin/true", nullptr, u"TARVEL\\nobody"),
       ERROR_INVALID_SERVICE_ACCOUNT},
      {"itself as dependency", create(u"New", nullptr, own, demand, u"/bin/true", u"New\0", nullptr),
       ERROR_CIRCULAR_DEPENDENCY},
      {"open unknown", OpenServiceW(Manager(), u"Nothing", SERVICE_ALL_ACCESS) ? 0 : GetLastError(),
       ERROR_SERVICE_DOES_NOT_EXIST},
      {"open bad name", OpenServiceW(Manager(), u"a\\b", SERVICE_ALL_ACCESS) ? 0 : GetLastError(), ERROR_INVALID_NAME},
      {"open with a service handle", OpenServiceW(existing.Get(), u"Other", SERVICE_ALL_ACCESS) ? 0 : GetLastError(),
       ERROR_INVALID_HANDLE},
      {"query a manager handle", Error(QueryServiceStatus(Manager(), &status)), ERROR_INVALID_HANDLE},
      {"query into nothing", Error(QueryServiceStatus(existing.Get(), nullptr)), RPC_X_NULL_REF_POINTER},
      {"no size out", Error(QueryServiceConfigW(existing.Get(), nullptr, 0, nullptr)), RPC_X_NULL_REF_POINTER},
      {"unknown level", Error(QueryServiceConfig2W(existing.Get(), 99, nullptr, 0, &needed)), ERROR_INVALID_LEVEL},
      {"unknown control", Error(ControlService(existing.Get(), 77, &status)), ERROR_INVALID_PARAMETER},
      {"shutdown control", Error(ControlService(existing.Get(), SERVICE_CONTROL_SHUTDOWN, &status)),
       ERROR_INVALID_SERVICE_CONTROL},
      {"stop a stopped one", Error(ControlService(existing.Get(), SERVICE_CONTROL_STOP, &status)),
       ERROR_SERVICE_NOT_ACTIVE},
      {"stop a built-in", Error(ControlService(Open(u"SamSS").Get(), SERVICE_CONTROL_STOP, &status)),
       ERROR_INVALID_SERVICE_CONTROL},
      {"rename onto another",
       Error(ChangeServiceConfigW(existing.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, u"Other")),
       ERROR_DUPLICATE_SERVICE_NAME},
      {"close twice",
       [] {
         // A raw handle instead of a ScHandle, because the test itself closes it twice: the first
         // close ends it, and the second must find that the value no longer names a handle.
         SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
         CloseServiceHandle(h);
         return Error(CloseServiceHandle(h));
       }(),
       ERROR_INVALID_HANDLE},
      {"unlock nothing", Error(UnlockServiceDatabase(reinterpret_cast<SC_LOCK>(8))), ERROR_INVALID_SERVICE_LOCK},
      {"other computer", OpenSCManagerW(u"\\\\ELSEWHERE", nullptr, SC_MANAGER_CONNECT) ? 0 : GetLastError(),
       RPC_S_SERVER_UNAVAILABLE},
      {"other database", OpenSCManagerW(nullptr, u"ServicesFailed", SC_MANAGER_CONNECT) ? 0 : GetLastError(),
       ERROR_DATABASE_DOES_NOT_EXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.error);
  }
  // The two services made at the start and the two built-in ones are all there is. A "New" in this
  // list would mean that a refused create had still written its record.
  EXPECT_EQ((std::vector<std::u16string>{u"Existing", u"Other", u"RPCSS", u"SamSS"}), ListServices());
}

// Access is checked at two points: when a handle is opened, against the caller's account, and when
// it is used, against the rights it was opened with.
TEST_F(ServiceManagerTest, OnlyAdministratorsChangeServices) {
  ScHandle service = Create(u"Guarded", u"/bin/true");
  // The service is created before this line, since the account taken on here may not create one.
  // Everything below runs as that account.
  const ImpersonationScope asUser(ThreadIdentity::FromAccount(u"TARVEL\\mallory"));
  EXPECT_FALSE(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // Asking for a permitted right together with a refused one must fail as a whole, not yield a
  // handle with fewer rights.
  EXPECT_FALSE(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_LOCK));
  ScHandle reader(OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
  ASSERT_TRUE(reader);
  // GENERIC_READ on the manager does not include the right to create services, so the open handle
  // does not help here.
  EXPECT_FALSE(CreateServiceW(reader.Get(), u"Mine", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"/bin/true", nullptr, nullptr, nullptr,
                              nullptr, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // Each changing right is asked for on its own, so that one wrongly granted cannot hide behind
  // another's refusal. The DWORD braces give all elements one type, which a braced list in a
  // range-based for needs.
  for (DWORD access : {DWORD{SERVICE_START}, DWORD{SERVICE_STOP}, DWORD{SERVICE_CHANGE_CONFIG}, DWORD{DELETE},
                       DWORD{SERVICE_ALL_ACCESS}}) {
    EXPECT_FALSE(OpenServiceW(reader.Get(), u"Guarded", access));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  }
  ScHandle query(OpenServiceW(reader.Get(), u"Guarded", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
  ASSERT_TRUE(query);
  EXPECT_EQ(SERVICE_STOPPED, Status(query.Get()).dwCurrentState);
  // The handle itself is good, as the status query just showed, but it was opened without DELETE.
  EXPECT_FALSE(DeleteService(query.Get()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

// Deleting only marks the service. It goes away with the last open handle, and until then it can
// be opened but not started, deleted again or created anew.
TEST_F(ServiceManagerTest, ADeletedServiceStaysWhileAHandleIsOpen) {
  ScHandle service = Create(u"Doomed", u"/bin/true");
  ScHandle second = Open(u"Doomed");
  // Two handles are open at this point, so the mark is set but the service must stay.
  ASSERT_TRUE(DeleteService(service.Get()));
  EXPECT_FALSE(DeleteService(second.Get()));
  EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, GetLastError());
  EXPECT_FALSE(StartServiceW(second.Get(), 0, nullptr));
  EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, GetLastError());
  EXPECT_FALSE(CreateServiceW(Manager(), u"Doomed", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"/bin/true", nullptr, nullptr, nullptr,
                              nullptr, nullptr));
  EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, GetLastError());
  service.Reset();
  // The handle opened here is a temporary that closes at the end of the statement, so `second` is
  // again the last one when it is reset below.
  EXPECT_TRUE(Open(u"Doomed"));  // still there: one handle is open
  second.Reset();
  EXPECT_FALSE(Open(u"Doomed"));
  EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
  EXPECT_TRUE(Create(u"Doomed", u"/bin/true"));  // the name is free again
}

TEST_F(ServiceManagerTest, TheDatabaseLockKeepsServicesFromStarting) {
  ScHandle service = Create(u"Locked", u"/bin/true");
  // The lock belongs to the manager as a whole and not to a caller: the same process asking again
  // through the same handle is refused as well.
  SC_LOCK lock = LockServiceDatabase(Manager());
  ASSERT_NE(nullptr, lock);
  EXPECT_EQ(nullptr, LockServiceDatabase(Manager()));
  EXPECT_EQ(ERROR_SERVICE_DATABASE_LOCKED, GetLastError());
  EXPECT_FALSE(StartServiceW(service.Get(), 0, nullptr));
  EXPECT_EQ(ERROR_SERVICE_DATABASE_LOCKED, GetLastError());
  // Changing the configuration is what the lock is taken for.
  EXPECT_TRUE(ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(UnlockServiceDatabase(lock));
  // The first unlock ended this lock, so the same value must now be refused like one that was
  // never handed out.
  EXPECT_FALSE(UnlockServiceDatabase(lock));
  EXPECT_EQ(ERROR_INVALID_SERVICE_LOCK, GetLastError());
}

// Starts check the lock beside one another: one start's check does not
// refuse another start made at the same moment.
TEST_F(ServiceManagerTest, AStartCheckingTheLockDoesNotKeepAnotherFromStarting) {
  ScHandle service = Create(u"Beside", u"/bin/true");
  // Stands in for another start in the middle of its check by holding the lock file in shared mode
  // until the test ends. Shared holders get along with each other, while a holder that wants the
  // file alone has to wait or give up.
  const FileLock otherStartsCheck(svc::DatabaseLockPath(), FileLock::Mode::kTryShared);
  ASSERT_TRUE(otherStartsCheck.Held());
  // /bin/true never connects to the manager as a service does, so this start may well fail for
  // that reason. The test therefore asks only that the error is not the one for a locked database.
  const DWORD error = StartServiceW(service.Get(), 0, nullptr) ? ERROR_SUCCESS : GetLastError();
  EXPECT_NE(ERROR_SERVICE_DATABASE_LOCKED, error);
  EXPECT_EQ(nullptr, LockServiceDatabase(Manager()));  // a start in progress holds off a lock
  EXPECT_EQ(ERROR_SERVICE_DATABASE_LOCKED, GetLastError());
}

TEST_F(ServiceManagerTest, BuiltInServicesRunAndExchangesOnlyOnAServer) {
  // "samss" is in lower case on purpose: built-in services are found without regard to case too.
  for (const char16_t* name : {u"RPCSS", u"samss"}) {
    ScHandle builtin = Open(name, SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
    ASSERT_TRUE(builtin);
    EXPECT_EQ(SERVICE_RUNNING, Status(builtin.Get()).dwCurrentState);
    SERVICE_STATUS status;
    // Interrogating is allowed on a built-in service, unlike stopping it, which the table of bad
    // calls shows to be refused.
    EXPECT_TRUE(ControlService(builtin.Get(), SERVICE_CONTROL_INTERROGATE, &status));
  }
  EXPECT_FALSE(Open(u"MSExchangeIS"));
  EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());

  // The manager asks the store, which registered its answer when it was
  // loaded, whether the organisation names this computer as one of its servers.
  char16_t computer[256] = {};
  // Goes in as the room in the array, counted in characters, and comes back as the length of the
  // name without its NUL, which is how the views below use it.
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameNetBIOS, computer, &size));
  const auto db = store::OrgDatabase::Create(store::OrgDatabase::DefaultPath());
  // The server is registered under this computer's own name, because that name is what decides
  // whether MSExchangeIS exists here.
  db->AddServer(
      db->AddGroup(u"First Administrative Group"), std::u16string_view(computer, size),
      u"/o=Quenmar/ou=First Administrative Group/cn=Configuration/cn=Servers/cn=" + std::u16string(computer, size));
  // The same manager handle that did not find the service a moment ago must find it now, so the
  // earlier "no" may not be remembered.
  ScHandle exchange = Open(u"MSExchangeIS", SERVICE_QUERY_STATUS);
  ASSERT_TRUE(exchange);
  EXPECT_EQ(SERVICE_RUNNING, Status(exchange.Get()).dwCurrentState);
}

// In a process without the store, what depends on its answer fails and says
// why, rather than taking this computer for no server; the rest works.
TEST_F(ServiceManagerTest, WithoutTheStoreWhatNeedsItsAnswerFailsAndSaysWhy) {
  // Made while the question can still be answered, because creating a service needs the answer as
  // well, as the second case below shows.
  ScHandle dependent = Create(u"OnTheStore", u"/bin/true", u"MSExchangeIS\0");
  ASSERT_TRUE(dependent);
  // The store's library registered its answer when it was loaded.
  const OrganisationServerQuestion registered = SetOrganisationServerQuestion(nullptr);
  // Checked before the guard below exists: with no answer registered there would be nothing to
  // take away and nothing to put back.
  ASSERT_NE(nullptr, registered);
  // Puts the answer back however the test ends, also when an assertion returns early, so that
  // later tests in this process still find it.
  const struct Restore {
    OrganisationServerQuestion question;
    ~Restore() { SetOrganisationServerQuestion(question); }
  } restore{registered};

  // The calls are kept as functions and run in the loop, not while the table is built, because
  // each needs the last error cleared right before it and the message read right after it.
  const struct {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"open the Exchange store's service",
       [&] { return ScHandle(OpenServiceW(Manager(), u"MSExchangeIS", SERVICE_QUERY_STATUS)).Get() != nullptr; }},
      {"create a service",
       [&] {
         return ScHandle(CreateServiceW(Manager(), u"Another", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                        SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"/bin/true", nullptr, nullptr,
                                        nullptr, nullptr, nullptr))
                    .Get() != nullptr;
       }},
      {"start a service that depends on it", [&] { return StartServiceW(dependent.Get(), 0, nullptr) != FALSE; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that an error left over from the previous case cannot pass for this one's.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    EXPECT_NE(std::string::npos, ScLastErrorMessage().find("organisation store is not loaded")) << ScLastErrorMessage();
  }
  try {
    // Listing must throw instead of answering a list that silently lacks MSExchangeIS.
    ListServices();
    ADD_FAILURE() << "the services were listed without the store";
  } catch (const qn::Error& e) {
    // The exception carries the Win32 code as an HRESULT: 126 becomes 0x8007007E.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), e.Result());
  }
  // RPCSS exists whatever the store says, so opening it must not need the answer.
  EXPECT_TRUE(Open(u"RPCSS", SERVICE_QUERY_STATUS));
}

TEST_F(ServiceManagerTest, ADamagedStateTableNamesItsFile) {
  ScHandle service = Create(u"Any", u"/bin/true");
  // Both handles are closed before the second machine root is made, while the root they were
  // opened under is still the current one.
  service.Reset();
  m_manager.Reset();
  // Another machine root whose state table is not a database.
  ScopedMachineRoot damaged("svc-damaged");
  std::filesystem::create_directories(damaged.Path() / "services");
  // The stream is a temporary, so the text is written out and the file closed by the end of this
  // statement, before the manager opens it.
  std::ofstream(damaged.Path() / "services" / "state.db") << "this is not a database, it is just text, long enough";
  EXPECT_EQ(nullptr, OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  EXPECT_EQ(ERROR_BADDB, GetLastError());
  // The message has to contain the full path, since with several machine roots the error code
  // alone would not tell which table is damaged.
  EXPECT_NE(std::string::npos, ScLastErrorMessage().find((damaged.Path() / "services" / "state.db").string()));
}

}  // namespace
}  // namespace qn::test
