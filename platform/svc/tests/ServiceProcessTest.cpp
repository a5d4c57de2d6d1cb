// Services that run: the manager's test service started, controlled, logged
// on, killed and booted.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "ChildProcess.h"
#include "ForeignUser.h"
#include "MachineRoot.h"
#include "ServiceFixture.h"
#include "ServiceLogonAccount.h"
#include "ServiceManager.h"
#include "ThreadIdentity.h"

namespace qn::test {
namespace {

// Drives real service processes through the Windows service API and checks what the manager
// reports of them. A test creates services whose image is the test program named by kService,
// steers them through registry parameters such as HoldStart and Release, and reads back what they
// noted about themselves. Starts and controls go through the manager, while state is polled with
// Status and WaitFor until the process has caught up. The System event log serves as a second
// witness for order and failure reasons. Some tests also go beneath the API, with Unix signals,
// the control socket or a second Unix user.
const std::u16string kService = ToUtf16(QN_SVC_TEST_SERVICE);

// A failed ASSERT leaves the test body early, possibly with a service held in a pending state.
// TearDown still runs then, so the cleanup belongs here and not at the end of the tests.
class ServiceProcessTest : public ServiceFixture {
 protected:
  // Stops a service still running at the end of a test.
  void TearDown() override {
    for (const std::u16string& name : ListServices()) {
      ScHandle service = Open(name);
      SERVICE_STATUS status;
      if (!service || Status(service.Get()).dwProcessId == 0) continue;  // stopped, or built in
      // Release comes first because a service held in its start or stop cannot move on without it.
      // One that was starting then reaches running and gets the STOP; one that was already
      // stopping does not, so the control is skipped and just the end is awaited.
      SetParameter(name, u"Release", 1);
      if (WaitFor(service.Get(), SERVICE_RUNNING)) ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
      WaitFor(service.Get(), SERVICE_STOPPED);
    }
  }
};

TEST_F(ServiceProcessTest, StatesAndWaitHintsComeInOrderAndPendingStatesRefuseControls) {
  ScHandle service = Create(u"Steady", kService);
  // The parameters are set before the start so that the new process finds them from its first
  // moment.
  SetParameter(u"Steady", u"HoldStart", 1);
  SetParameter(u"Steady", u"HoldStop", 1);
  SetParameter(u"Steady", u"ExitCode", 42);
  LPCWSTR arguments[] = {u"one", u"two"};
  ASSERT_TRUE(StartServiceW(service.Get(), 2, arguments));

  // Start pending, its check point rising, until the service is let go.
  SERVICE_STATUS status{};
  // The refused control still fills in the status: it was zeroed above, so the start pending state
  // checked next can only come from this call.
  EXPECT_EQ(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, Error(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)));
  EXPECT_EQ(SERVICE_START_PENDING, status.dwCurrentState);
  EXPECT_EQ(ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
            Error(ControlService(service.Get(), SERVICE_CONTROL_INTERROGATE, &status)));
  EXPECT_EQ(ERROR_SERVICE_ALREADY_RUNNING, Error(StartServiceW(service.Get(), 0, nullptr)));
  DWORD lastCheckPoint = 0;
  // Polls without a pause, so the same check point may be seen several times: 0, 1, 1, 2, 3
  // passes, while 2 followed by 1 fails. The loop ends at 3, which proves that the service keeps
  // reporting while it is held.
  while (lastCheckPoint < 3) {
    const SERVICE_STATUS_PROCESS now = Status(service.Get());
    ASSERT_EQ(SERVICE_START_PENDING, now.dwCurrentState);
    ASSERT_GE(now.dwCheckPoint, lastCheckPoint);
    // Until the first check point has been reported, the wait hint is left unchecked.
    if (now.dwCheckPoint > 0) {
      EXPECT_EQ(1000u, now.dwWaitHint);
    }
    lastCheckPoint = now.dwCheckPoint;
  }
  SetParameter(u"Steady", u"Release", 1);
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
  const SERVICE_STATUS_PROCESS running = Status(service.Get());
  EXPECT_EQ(DWORD{SERVICE_ACCEPT_STOP}, running.dwControlsAccepted);
  EXPECT_EQ(0u, running.dwCheckPoint);
  EXPECT_NE(0u, running.dwProcessId);
  // Signal 0 delivers nothing and just tests that the process exists, so the reported id must be a
  // live Unix pid.
  EXPECT_EQ(0, kill(static_cast<pid_t>(running.dwProcessId), 0));
  EXPECT_EQ(ERROR_SERVICE_ALREADY_RUNNING, Error(StartServiceW(service.Get(), 0, nullptr)));
  // PAUSE is refused because the service accepts nothing but STOP. INTERROGATE works all the same,
  // as it needs no accept flag.
  EXPECT_EQ(ERROR_INVALID_SERVICE_CONTROL, Error(ControlService(service.Get(), SERVICE_CONTROL_PAUSE, &status)));
  EXPECT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(SERVICE_RUNNING, status.dwCurrentState);
  // The service's own name is put before the caller's arguments, so the two strings given to
  // StartServiceW arrive as the second and third.
  EXPECT_EQ(u"Steady one two", Noted(u"Steady", u"Arguments"));

  // Stop pending with its hint until let go, then stopped with its exit code.
  SetParameter(u"Steady", u"Release", 0);
  // Release had to go back to 0 before this control: the 1 that ended the start hold would
  // otherwise end the stop hold too, and stop pending might never be seen.
  ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(SERVICE_STOP_PENDING, status.dwCurrentState);
  EXPECT_EQ(2000u, status.dwWaitHint);
  EXPECT_EQ(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, Error(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)));
  SetParameter(u"Steady", u"Release", 1);
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));
  const SERVICE_STATUS_PROCESS stopped = Status(service.Get());
  EXPECT_EQ(42u, stopped.dwWin32ExitCode);
  EXPECT_EQ(0u, stopped.dwProcessId);
  EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, Error(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)));
  // Exactly two entries are expected, so the pending states passed through on the way leave none
  // under 7036.
  EXPECT_EQ((std::vector<std::string>{"Steady|running", "Steady|stopped"}), SystemEventsOnceThere(7036, 2));
}

TEST_F(ServiceProcessTest, AServiceRunsUnderItsAccountOnlyWithItsPasswordAndRight) {
  // The last argument grants or withholds the service logon right. The account norights has a
  // correct password, so its start can fail for want of the right alone.
  AddServiceLogonAccount(u"svc", u"Right pass 1", true);
  AddServiceLogonAccount(u"norights", u"Right pass 2", false);
  struct Case {
    const char* name;
    const char16_t* account;
    const char16_t* password;
    DWORD expected;
    std::u16string identity;  // what the service's process sees, when it runs
    const char* reason;       // in the System event, when it does not
  };
  // A null account means local system, and ".\svc" must resolve to the same identity as the full
  // name. A row that expects failure needs both an account and a reason, since the loop below uses
  // them without a null check.
  const Case cases[] = {
      {"local system", nullptr, nullptr, ERROR_SUCCESS, u"NT AUTHORITY\\SYSTEM", nullptr},
      {"account", u"TARVEL\\svc", u"Right pass 1", ERROR_SUCCESS, u"TARVEL\\svc", nullptr},
      {"account by dot", u".\\svc", u"Right pass 1", ERROR_SUCCESS, u"TARVEL\\svc", nullptr},
      {"wrong password", u"TARVEL\\svc", u"wrong", ERROR_SERVICE_LOGON_FAILED, u"", "bad password"},
      {"no logon right", u"TARVEL\\norights", u"Right pass 2", ERROR_SERVICE_LOGON_FAILED, u"",
       "not been granted the requested logon type"},
  };
  // Numbering gives the rows their own services, Account0 to Account4, so that notes left by one
  // case cannot satisfy another.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string name = u"Account" + ToUtf16(std::to_string(n++));
    ScHandle service = Create(name, kService, nullptr, c.account, c.password);
    EXPECT_EQ(c.expected, Error(StartServiceW(service.Get(), 0, nullptr)));
    if (c.expected != ERROR_SUCCESS) {
      EXPECT_EQ(SERVICE_STOPPED, Status(service.Get()).dwCurrentState);
      EXPECT_EQ(u"", Noted(name, u"Identity"));  // nothing ran
      // The log grows over the cases, so the newest entry is the one to examine: after Account4
      // fails, the entry of Account3 is still there before it.
      const std::vector<std::string> events = SystemEvents(7038);
      ASSERT_FALSE(events.empty());
      EXPECT_NE(std::string::npos, events.back().find(ToUtf8(name) + "|" + ToUtf8(c.account) + "|"));
      EXPECT_NE(std::string::npos, events.back().find(c.reason));
      continue;
    }
    ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
    EXPECT_EQ(c.identity, Noted(name, u"Identity"));
    const std::u16string groups = Noted(name, u"Groups");
    EXPECT_NE(std::u16string::npos, groups.find(u"S-1-5-6")) << ToUtf8(groups);  // SERVICE
    EXPECT_EQ(std::u16string::npos, groups.find(u"S-1-5-4")) << ToUtf8(groups);  // not INTERACTIVE
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));
  }
  // The password is kept protected only.
  std::string everything;
  // Gathers the contents of the regular files under the test's machine root, registry and logs
  // alike if they lie there. Other entries, such as sockets, cannot be read as files and are
  // passed over.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.Path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    everything += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The password is sought in two forms, as single bytes and as UTF-16 in memory order. Its 12
  // characters make 24 bytes in the second form, hence the size times 2.
  const std::u16string secret = u"Right pass 1";
  EXPECT_EQ(std::string::npos, everything.find("Right pass 1"));
  EXPECT_EQ(std::string::npos,
            everything.find(std::string(reinterpret_cast<const char*>(secret.data()), secret.size() * 2)));
}

TEST_F(ServiceProcessTest, DependenciesStartFirstAndTheirFailuresStopTheStart) {
  // Dependencies form a list of null-terminated names closed by an empty one. The literal's own
  // final null supplies that close, so the written \0 after the last name must stay.
  ScHandle base = Create(u"Base", kService, u"RPCSS\0SamSS\0");
  ScHandle top = Create(u"Top", kService, u"Base\0");
  ASSERT_TRUE(StartServiceW(top.Get(), 0, nullptr));
  // No wait comes before this check: the start of Top must not return until Base is running, not
  // merely pending.
  EXPECT_EQ(SERVICE_RUNNING, Status(base.Get()).dwCurrentState);  // ran before Top started
  ASSERT_TRUE(WaitFor(top.Get(), SERVICE_RUNNING));
  EXPECT_EQ((std::vector<std::string>{"Base|running", "Top|running"}), SystemEventsOnceThere(7036, 2));

  ScHandle orphan = Create(u"Orphan", kService, u"Missing\0");
  // Missing was never created, which gives a different error from a dependency that exists but
  // cannot start, as with Off below.
  EXPECT_EQ(ERROR_SERVICE_DEPENDENCY_DELETED, Error(StartServiceW(orphan.Get(), 0, nullptr)));
  ScHandle off = Create(u"Off", kService, nullptr, nullptr, nullptr, SERVICE_DISABLED);
  ScHandle needsOff = Create(u"NeedsOff", kService, u"Off\0");
  EXPECT_EQ(ERROR_SERVICE_DISABLED, Error(StartServiceW(off.Get(), 0, nullptr)));
  // The same disabled service yields two errors: ERROR_SERVICE_DISABLED when started directly, and
  // ERROR_SERVICE_DEPENDENCY_FAIL when another service needs it.
  EXPECT_EQ(ERROR_SERVICE_DEPENDENCY_FAIL, Error(StartServiceW(needsOff.Get(), 0, nullptr)));
  EXPECT_EQ(SERVICE_STOPPED, Status(needsOff.Get()).dwCurrentState);
}

TEST_F(ServiceProcessTest, AnImageThatIsMissingEndsOrNeverConnectsFailsTheStart) {
  HKEY control = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &control, nullptr));
  // In milliseconds. It must be written before the starts below, and it is far shorter than the 30
  // seconds of the sleeping image, so that case ends by timeout and not by the process exiting.
  const DWORD timeout = 300;
  RegSetValueExW(control, u"ServicesPipeTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
  RegCloseKey(control);
  struct Case {
    const char* name;
    std::u16string image;
    DWORD expected;
  };
  const Case cases[] = {
      {"missing", u"\"/no/such/program\"", ERROR_FILE_NOT_FOUND},
      {"ends at once", u"/bin/true", ERROR_PROCESS_ABORTED},
      {"never connects", u"/bin/sleep 30", ERROR_SERVICE_REQUEST_TIMEOUT},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string name = u"Broken" + ToUtf16(std::to_string(n++));
    ScHandle service(CreateServiceW(Manager(), name.c_str(), nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, c.image.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
    EXPECT_EQ(c.expected, Error(StartServiceW(service.Get(), 0, nullptr)));
    EXPECT_EQ(SERVICE_STOPPED, Status(service.Get()).dwCurrentState);
  }
  // Only the image that never connects runs into the timeout and logs 7009, whereas all three
  // failed starts log 7000.
  EXPECT_EQ(1u, SystemEvents(7009).size());
  EXPECT_EQ(3u, SystemEvents(7000).size());
}

TEST_F(ServiceProcessTest, AKilledServiceIsStoppedWithProcessAbortedAndStartsAgain) {
  ScHandle service = Create(u"Fragile", kService);
  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
  // The pid is saved while the service runs, because a stopped service reports 0. It is needed
  // again at the end to show that the restart made a new process.
  const pid_t pid = static_cast<pid_t>(Status(service.Get()).dwProcessId);
  ASSERT_EQ(0, kill(pid, SIGKILL));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));  // noticed by a query, no daemon
  EXPECT_EQ(DWORD{ERROR_PROCESS_ABORTED}, Status(service.Get()).dwWin32ExitCode);
  EXPECT_EQ((std::vector<std::string>{"Fragile|1"}), SystemEvents(7034));
  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
  EXPECT_NE(static_cast<DWORD>(pid), Status(service.Get()).dwProcessId);
}

TEST_F(ServiceProcessTest, ADeletedServiceGoesOnceItHasStoppedAndItsHandlesAreClosed) {
  ScHandle service = Create(u"Leaving", kService);
  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
  ASSERT_TRUE(DeleteService(service.Get()));
  // With the first handle closed, the running process is what keeps the deleted service in place,
  // so the next open must succeed.
  service.Reset();
  ScHandle again = Open(u"Leaving");
  ASSERT_TRUE(again);  // still running: still there
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(again.Get(), SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitFor(again.Get(), SERVICE_STOPPED));
  // Both conditions are now met: the service has stopped and its last handle is closed. Keeping
  // this handle open would keep the service openable.
  again.Reset();
  EXPECT_FALSE(Open(u"Leaving"));
  EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
}

TEST_F(ServiceProcessTest, BootStartsTheAutomaticServicesDependenciesFirst) {
  // Later is created before the service it depends on, so starting in order of creation would give
  // the wrong sequence.
  Create(u"Later", kService, u"Earlier\0", nullptr, nullptr, SERVICE_AUTO_START);
  Create(u"Earlier", kService, nullptr, nullptr, nullptr, SERVICE_AUTO_START);
  Create(u"ByHand", kService);
  const std::vector<ServiceStartResult> results = BootServices();
  // ByHand gets no result at all, as it is not an automatic service; it is not listed as skipped
  // or failed.
  ASSERT_EQ(2u, results.size());
  for (const ServiceStartResult& result : results) EXPECT_EQ(ERROR_SUCCESS, result.error) << ToUtf8(result.service);
  ASSERT_TRUE(WaitFor(Open(u"Later").Get(), SERVICE_RUNNING));
  EXPECT_EQ((std::vector<std::string>{"Earlier|running", "Later|running"}), SystemEventsOnceThere(7036, 2));
  EXPECT_EQ(SERVICE_STOPPED, Status(Open(u"ByHand").Get()).dwCurrentState);
  EXPECT_TRUE(BootServices().empty());  // nothing left to start
}

// The control socket of the one service running, found in the services folder.
std::filesystem::path RunningControlSocket() {
  // Takes the first socket met, and directory order is unspecified, so the answer is definite only
  // while a single service runs. With none running the path is empty, which the caller must check.
  for (const auto& entry : std::filesystem::directory_iterator(GetMachineRoot() / "services"))
    if (entry.path().extension() == ".sock") return entry.path();
  return {};
}

TEST_F(ServiceProcessTest, OnlyTheManagersSideControlsAServiceWhateverTheUmask) {
  if (!ForeignUser::Possible()) GTEST_SKIP() << "only root can act as a second Unix user";
  const ForeignUser stranger;
  ScHandle service = Create(u"Guarded", kService);
  // A socket file bound without further care gets 0777 less the umask: 0755, 0775 and 0777 for
  // these three. The 0600 expected below therefore cannot come from the umask and must be set by
  // the service's side.
  for (const mode_t mask : {mode_t{0022}, mode_t{0002}, mode_t{0000}}) {
    SCOPED_TRACE(mask);
    // The service's process has the umask of whoever started it.
    const mode_t before = umask(mask);
    // The umask belongs to the whole test process, so the result is kept and the old mask restored
    // before an ASSERT can leave the test.
    const BOOL started = StartServiceW(service.Get(), 0, nullptr);
    umask(before);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
    const std::filesystem::path socketPath = RunningControlSocket();
    ASSERT_FALSE(socketPath.empty());
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(socketPath).permissions());

    // Let through by a mode gone wrong, another user's STOP is neither read nor answered.
    std::filesystem::permissions(socketPath, std::filesystem::perms::all);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    // A failed connection has its own outcome; otherwise a stranger who never reached the socket
    // would pass for one who was ignored.
    enum Outcome { kUnanswered, kAnswered, kNotConnected };
    EXPECT_EQ(kUnanswered, stranger.Run([&] {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return kNotConnected;
      // The first byte carries the control code and the other seven are zero. The result of the
      // send is ignored, as the answer decides, and MSG_NOSIGNAL prevents a SIGPIPE if the service
      // has already closed the connection.
      const BYTE stop[8] = {SERVICE_CONTROL_STOP};
      (void)!send(fd, stop, sizeof stop, MSG_NOSIGNAL);
      BYTE answer[4];
      // MSG_WAITALL holds out for all four bytes, so a short count means that the connection was
      // closed or failed before a full answer came.
      return recv(fd, answer, sizeof answer, MSG_WAITALL) == sizeof answer ? kAnswered : kUnanswered;
    }));
    EXPECT_EQ(DWORD{SERVICE_RUNNING}, Status(service.Get()).dwCurrentState);

    SERVICE_STATUS status;
    // The same service obeys a STOP sent through the manager, so the silence above was not a dead
    // socket. It must also be gone before the next round, which needs a fresh process with the new
    // umask.
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));
  }
}

TEST_F(ServiceProcessTest, AnotherUnixUserReadsTheStateAndIsDeniedChanges) {
  if (!ForeignUser::Possible()) GTEST_SKIP() << "only root can act as a second Unix user";
  const ForeignUser reader;
  ScHandle service = Create(u"Shared", kService);
  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
  // What the test program, as a client of the manager, prints when the other user runs it.
  const auto asReader = [&](const char* verb) {
    int output[2];
    EXPECT_EQ(0, pipe(output));
    // The child's standard output becomes the pipe, and execl then replaces the child with the
    // test program. The 127 is returned only if execl fails, and the wait below, which expects 0,
    // reports it.
    const pid_t child = reader.Start([&] {
      dup2(output[1], 1);
      execl(QN_SVC_TEST_SERVICE, QN_SVC_TEST_SERVICE, verb, "Shared", nullptr);
      return 127;
    });
    // The parent must give up its own write end, or the read loop would never see the end of the
    // output.
    close(output[1]);
    std::string text;
    char buffer[256];
    // Reads to the end before waiting for the child, which could otherwise block on a full pipe
    // while the parent waits for it to exit.
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    EXPECT_EQ(0, ForeignUser::Wait(child));
    return text;
  };
  // The client prints the bare state number, "4" for running, or "error" and the code, "error 5"
  // for access denied. It exits with 0 in both cases, so a refusal shows in the text alone.
  EXPECT_EQ(std::to_string(SERVICE_RUNNING) + "\n", asReader("query"));
  EXPECT_EQ("error " + std::to_string(ERROR_ACCESS_DENIED) + "\n", asReader("delete"));
  EXPECT_EQ(DWORD{SERVICE_RUNNING}, Status(service.Get()).dwCurrentState);
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));
  EXPECT_TRUE(Open(u"Shared"));  // not deleted
  // Tried once the service has stopped, so that the refusal cannot be mixed up with the error for
  // a service already running.
  EXPECT_EQ("error " + std::to_string(ERROR_ACCESS_DENIED) + "\n", asReader("start"));
  EXPECT_EQ(DWORD{SERVICE_STOPPED}, Status(service.Get()).dwCurrentState);
}

TEST_F(ServiceProcessTest, OutsideTheManagerTheProgramCannotConnect) {
  // Run directly, the program has no manager waiting for it, and the error for that comes back as
  // its exit code.
  EXPECT_EQ(DWORD{ERROR_FAILED_SERVICE_CONTROLLER_CONNECT}, ChildProcess::Run({QN_SVC_TEST_SERVICE}));
}

}  // namespace
}  // namespace qn::test
