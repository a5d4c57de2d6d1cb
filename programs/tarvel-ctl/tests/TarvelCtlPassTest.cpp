// A pass that ends otherwise than by itself, and what a pass leaves for the
// night: Ctrl-C to tarvel-ctl, kill -9 of tarvel-ctl and of the service in
// the middle of a processing pass, and the day's status mail at midnight,
// sent to a real SMTP server on loopback. The service and tarvel-ctl are two
// processes, over an organisation in the test's own machine root; each test
// adds mailboxes of its own so that its pass has work that lasts.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "Base64.h"
#include "CtlCommand.h"
#include "EventLog.h"
#include "MachineRoot.h"
#include "ServiceProcess.h"
#include "SmtpTestServer.h"
#include "TempMachineRoot.h"
#include "TimeApi.h"
#include "WideString.h"

namespace {

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("tarvel-ctl-pass");

using qn::test::BackgroundCommand;
using qn::test::Eventually;
using qn::test::FigureRow;
using qn::test::Outcome;
using qn::test::SetProductDword;

// Generous bounds for a slow machine (and AddressSanitizer): each is a
// limit on waiting for an event, never a measure.
constexpr std::chrono::seconds kLimit{300};

const std::string kAdmin = std::string("'") + QN_TARVEL_ADMIN + "' ";
const std::string kCtl = std::string("'") + QN_TARVEL_CTL + "' ";

Outcome Shell(const std::string& commandLine, const std::string& input = "") {
  return qn::test::RunCommand(kRoot->Path(), commandLine, input);
}

Outcome Ctl(const std::string& arguments) { return Shell(kCtl + arguments); }

// "Progress: 7 of 7" of a status: the pass has processed its last item.
bool PassFinished(const std::string& status) {
  std::smatch match;
  return std::regex_search(status, match, std::regex(R"(Progress: ([0-9]+) of ([0-9]+))")) && match[1] == match[2] &&
         match[2] != "0";
}

// A log file's UTF-16LE text, in UTF-8.
std::string Utf16File(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return qn::ToUtf8(text);
}

// The next pass held in its middle: the service's workers wait, each inside
// its mailbox, once the pass's mode has counted `messages` messages, until the
// pass is switched off or the service stops, so that it cannot end before a
// cut lands, however fast the machine. The service reads the value when a
// pass starts: Release() removes it once the pass runs, so that the passes
// after it run freely.
class HeldPass {
 public:
  explicit HeldPass(DWORD messages) { SetProductDword(kName, messages); }
  ~HeldPass() { Release(); }
  HeldPass(const HeldPass&) = delete;
  HeldPass& operator=(const HeldPass&) = delete;
  void Release() { SetProductDword(kName, std::nullopt); }

  // Where an analysis (which counts from zero) is held: in the middle of
  // the smallest work a test adds.
  static constexpr DWORD kAnalysis = 200;
  // Processing counts running totals: the first message it counts holds it.
  static constexpr DWORD kProcessing = 1;

 private:
  static constexpr const char16_t* kName = u"HoldWorkersAtMessages";
};

class TarvelCtlPassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The service waits this long for a client's sink to answer.
    std::filesystem::create_directories(kRoot->Path() / "machine");
    std::ofstream(kRoot->Path() / "machine" / "client-call-timeout-ms") << "1000\n";
    for (const auto& [command, input] : std::initializer_list<std::pair<std::string, std::string>>{
             {kAdmin + "create-org Org 'First Administrative Group' EXCH1", ""},
             {kAdmin + "add-mailbox EXCH1 'Tarvel Service' svc-tarvel --profile 'Quenmar Tarvel'", "Secret-1\\n"},
             {kCtl + "install --account 'TARVEL\\svc-tarvel'", "Secret-1\\n"},
             {kCtl + "profile", ""},
             {kCtl + "select all", ""},
             {kCtl + "option Attachments.ZipAttachments=on Attachments.AttachmentRetention=1", ""}}) {
      const Outcome outcome = Shell(command, input);
      ASSERT_EQ(0, outcome.exitCode) << command << "\n" << outcome.output;
    }
  }
  static void TearDownTestSuite() { Ctl("stop"); }

  // New mailboxes on the selected server: work for the next pass.
  static void AddWork(const std::string& prefix, int messages = kMessages) {
    const Outcome outcome = Shell(kAdmin + "generate-sample EXCH1 --mailboxes " + std::to_string(kMailboxes) +
                                  " --messages " + std::to_string(messages) + " --seed 11 --prefix " + prefix);
    ASSERT_EQ(0, outcome.exitCode) << outcome.output;
  }

  // A processing pass in the background, once it shows its first progress;
  // a hold is released then, the pass having read it.
  static std::unique_ptr<BackgroundCommand> RunningPass(const std::string& name, HeldPass* held = nullptr) {
    auto pass = std::make_unique<BackgroundCommand>(kRoot->Path() / (name + ".txt"), kCtl + "process");
    EXPECT_TRUE(pass->WaitForOutput("Processing: ", kLimit)) << pass->Output();
    if (held) held->Release();
    return pass;
  }

  // An analysis in the background, held in its middle, once it shows its
  // first progress.
  static std::unique_ptr<BackgroundCommand> HeldAnalysis(const std::string& name) {
    HeldPass held(HeldPass::kAnalysis);
    auto pass = std::make_unique<BackgroundCommand>(kRoot->Path() / (name + ".txt"), kCtl + "analyse");
    EXPECT_TRUE(pass->WaitForOutput("Analysis: ", kLimit)) << pass->Output();
    return pass;
  }

  static constexpr int kMailboxes = 8, kMessages = 60;
};

// Runs first, while the statistics hold only its own pass: the mail reports
// the day's work since the last mail.
TEST_F(TarvelCtlPassTest, TheDaysStatusMailAtMidnightCarriesThePassesSavings) {
  SmtpTestServer server(kRoot->Path() / "smtp", {});
  ASSERT_GT(server.Port(), 0);
  AddWork("mail");
  // The log folder, which the loggers do not make themselves.
  std::filesystem::create_directories(kRoot->Path() / "drive_c" / "Tarvel Logs");
  const Outcome options =
      Ctl("option 'Logging.Location=C:\\Tarvel Logs\\' Logging.MailRecipient=admin@example.com "
          "Logging.MailStatistics=on "
          "Mailer.Server=127.0.0.1 Mailer.Port=" +
          std::to_string(server.Port()));
  ASSERT_EQ(0, options.exitCode) << options.output;
  const Outcome pass = Ctl("process");
  ASSERT_EQ(0, pass.exitCode) << pass.output;
  const long long zipped = FigureRow(pass.output, "attachments zipped").first;
  ASSERT_GT(zipped, 0) << pass.output;
  ASSERT_EQ(0, Ctl("stop").exitCode);

  // The machine's clock some seconds before the next local midnight, then
  // the service started: its daily cycle waits from there. A start slow
  // enough (a loaded machine) to reach that midnight first aims the cycle at
  // the one after: the service is then started again with more time to spare,
  // unless it saw midnight after all and sent the mail before it stopped.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday += 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&local);
  struct ClockReset {
    ~ClockReset() { qn::SetMachineClockOffset(0); }
  } clockReset;  // also when an assertion ends the test early
  for (std::time_t beforeMidnight = 10;; beforeMidnight *= 3) {
    ASSERT_LE(beforeMidnight, 270) << "the service never started before midnight";
    const std::time_t offset = midnight - beforeMidnight - std::time(nullptr);
    qn::SetMachineClockOffset(static_cast<LONGLONG>(offset) * 10'000'000);
    const Outcome start = Ctl("start");
    ASSERT_EQ(0, start.exitCode) << start.output;
    if (std::time(nullptr) + offset < midnight - 1) break;
    ASSERT_EQ(0, Ctl("stop").exitCode);
    if (server.Received() > 0) break;
  }

  EXPECT_TRUE(Eventually([&] { return server.Received() > 0; }, kLimit));
  qn::SetMachineClockOffset(0);
  ASSERT_EQ(1, server.Received());
  const std::string body = MailBody(server.Message(1));
  EXPECT_NE(std::string::npos, body.find("Attachments Zipped: " + std::to_string(zipped) + "\r\n")) << body;
  EXPECT_EQ("admin@example.com", MailHeader(server.Message(1), "To"));
  ASSERT_EQ(0, Ctl("option Logging.MailRecipient=").exitCode);
}

// Ctrl-C switches processing off before tarvel-ctl exits with 1; the
// service is left ready for the next pass, which does the rest.
TEST_F(TarvelCtlPassTest, CtrlCSwitchesProcessingOffAndTheNextPassDoesTheRest) {
  AddWork("interrupted", 8 * kMessages);
  HeldPass held(HeldPass::kProcessing);
  std::unique_ptr<BackgroundCommand> pass = RunningPass("interrupted", &held);
  ASSERT_EQ(0, kill(pass->Pid(), SIGINT));
  const Outcome ended = pass->Wait();
  EXPECT_EQ(1, ended.exitCode) << ended.output;
  EXPECT_NE(std::string::npos, ended.output.find("tarvel-ctl: processing was interrupted after ")) << ended.output;
  EXPECT_NE(std::string::npos, ended.output.find("interrupted here; processing is switched off")) << ended.output;
  EXPECT_NE(std::string::npos, ended.output.find("Processing saved so far:")) << ended.output;
  EXPECT_EQ(std::string::npos, ended.output.find("Processing saved:")) << ended.output;

  const std::string status = Ctl("status").output;
  EXPECT_NE(std::string::npos, status.find("Active: no")) << status;
  // The mailboxes left at the stop are not counted: the position is the
  // build's step and the mailboxes done.
  std::smatch progress;
  ASSERT_TRUE(std::regex_search(status, progress, std::regex(R"(Progress: ([0-9]+) of ([0-9]+), ([0-9]+) mailbox)")))
      << status;
  EXPECT_EQ(std::stoul(progress[1]), std::stoul(progress[3]) + 1) << status;
  EXPECT_LT(std::stoul(progress[1]), std::stoul(progress[2])) << status;
  const Outcome next = Ctl("process");
  EXPECT_EQ(0, next.exitCode) << next.output;
  EXPECT_GT(FigureRow(next.output, "attachments zipped").first, 0) << next.output;
}

// kill -9 of tarvel-ctl: the service finishes the pass without its client,
// and a new tarvel-ctl process works and finds nothing left.
TEST_F(TarvelCtlPassTest, AKilledClientLeavesTheServiceToFinishThePass) {
  AddWork("clientkilled", 8 * kMessages);  // still running at its first progress line
  std::unique_ptr<BackgroundCommand> pass = RunningPass("clientkilled");
  ASSERT_EQ(0, kill(pass->Pid(), SIGKILL));
  const Outcome killed = pass->Wait();
  // On a fast machine the small pass may have ended before the signal came.
  if (killed.signal != SIGKILL) GTEST_SKIP() << "the pass ended before the kill: " << killed.output;

  EXPECT_TRUE(Eventually([] { return PassFinished(Ctl("status").output); }, kLimit)) << Ctl("status").output;
  // Ended, though still switched on: no pass runs, and the next one is not
  // refused.
  EXPECT_TRUE(Eventually([] { return Ctl("status").output.find("Pass: ended ") != std::string::npos; }, kLimit));
  EXPECT_NE(std::string::npos, Ctl("status").output.find(", complete\n")) << Ctl("status").output;
  const Outcome next = Ctl("process");
  EXPECT_EQ(0, next.exitCode) << next.output;
  EXPECT_EQ(0, FigureRow(next.output, "total saved").second) << next.output;
}

// kill -9 of the service: the client fails at once with the remoting's code
// for a dead server, the service manager reports the crash, the next command
// starts the service again, and its pass completes the work with nothing
// lost: every item is still there, and nothing is left to zip.
TEST_F(TarvelCtlPassTest, AKilledServiceFailsTheClientAndTheNextRunCompletes) {
  AddWork("servicekilled", 8 * kMessages);  // still running at its first progress line
  const auto items = [] {
    std::smatch match;
    const std::string sizes = Shell(kAdmin + "sizes").output;
    return std::regex_search(sizes, match, std::regex(R"(Organisation total\s+([0-9]+))")) ? match.str(1) : "?";
  };
  const std::string itemsBefore = items();
  HeldPass held(HeldPass::kProcessing);
  std::unique_ptr<BackgroundCommand> pass = RunningPass("servicekilled", &held);
  const pid_t service = qn::test::ServicePid(QN_QNTARV, kRoot->Path());
  ASSERT_NE(0, service);
  ASSERT_EQ(0, kill(service, SIGKILL));
  const Outcome ended = pass->Wait();
  EXPECT_EQ(1, ended.exitCode) << ended.output;
  EXPECT_TRUE(ended.output.find("0x800706BA") != std::string::npos ||
              ended.output.find("0x800706BE") != std::string::npos)
      << ended.output;

  EXPECT_TRUE(Eventually(
      [] { return Shell(kCtl + "status").output.find("STOPPED, exit code 1067") != std::string::npos; }, kLimit))
      << Ctl("status").output;
  const Outcome next = Ctl("process");
  EXPECT_EQ(0, next.exitCode) << next.output;
  EXPECT_NE(0, qn::test::ServicePid(QN_QNTARV, kRoot->Path())) << "started again";
  const Outcome check = Ctl("analyse");
  EXPECT_EQ(0, check.exitCode) << check.output;
  EXPECT_EQ(0, FigureRow(check.output, "attachments to zip").first) << check.output;
  EXPECT_EQ(itemsBefore, items());
}

// kill -9 of the service while its pass has temporary files open (copies of
// whole attachments, archives of their content): they stay in the Temp folder
// until the service's next start removes them and says so in the event log;
// one that a live process still holds is kept.
TEST_F(TarvelCtlPassTest, TheTemporaryFilesOfAKilledServiceAreRemovedAtItsNextStart) {
  // Old mail whose attachments are large enough to be copied to a file when read.
  const std::filesystem::path mail = kRoot->Path() / "large-mail";
  std::filesystem::create_directories(mail);
  std::string text;
  for (int line = 0; text.size() < 3'000'000; ++line) text += "Line " + std::to_string(line) + " of the report.\r\n";
  text.resize(3'000'000);
  const std::string encoded = qn::ToBase64(text);
  for (int i = 0; i < 12; ++i) {
    std::ofstream eml(mail / ("large" + std::to_string(i) + ".eml"), std::ios::binary);
    eml << "From: Large Sender <large@example.com>\r\nSubject: Report " << i
        << "\r\nDate: Mon, 06 Jan 2020 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
           "The report.\r\n--b\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"report.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    for (size_t at = 0; at < encoded.size(); at += 76) eml << encoded.substr(at, 76) << "\r\n";
    eml << "--b--\r\n";
  }
  for (const auto& [command, input] : std::initializer_list<std::pair<std::string, std::string>>{
           {kAdmin + "add-mailbox EXCH1 'Large Sender' largesender", "Secret-2\n"},
           {kAdmin + "import-eml 'Large Sender' Inbox '" + mail.string() + "'", ""}}) {
    const Outcome outcome = Shell(command, input);
    ASSERT_EQ(0, outcome.exitCode) << command << "\n" << outcome.output;
  }
  AddWork("leftovers", 8 * kMessages);

  const std::filesystem::path temp = qn::MapWindowsPath(u"C:\\Windows\\Temp\\");
  const auto leftovers = [&] {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
      const std::string name = entry.path().filename().string();
      if ((name.starts_with("FNK") || name.starts_with("QTV")) && name.ends_with(".tmp")) names.insert(name);
    }
    return names;
  };
  std::unique_ptr<BackgroundCommand> pass = RunningPass("leftovers");
  const pid_t service = qn::test::ServicePid(QN_QNTARV, kRoot->Path());
  ASSERT_NE(0, service);
  // The states of the service's threads ("R", "S", "T" stopped, "Z" ended ...).
  const auto states = [service] {
    std::string found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(service) + "/task", error)) {
      // Read plainly: a thread may go while it is read.
      char stat[1024];
      const int fd = ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t size = fd >= 0 ? ::read(fd, stat, sizeof stat) : -1;
      if (fd >= 0) close(fd);
      const std::string_view text(stat, size > 0 ? static_cast<size_t>(size) : 0);
      if (const size_t end = text.rfind(") "); end != std::string_view::npos && end + 2 < text.size())
        found += text[end + 2];
    }
    return found;
  };
  // Held still (every thread: a stop signal only starts that) at a moment
  // when it has an attachment's copy and an archive, then killed, its client
  // first, so that nothing starts the service again meanwhile.
  std::set<std::string> made;
  const auto zipping = [&] {
    return made.size() >= 2 && made.begin()->starts_with("FNK") && made.rbegin()->starts_with("QTV");
  };
  ASSERT_TRUE(Eventually(
      [&] {
        kill(service, SIGSTOP);
        while (states().find_first_not_of("tTZX") != std::string::npos) std::this_thread::yield();
        made = leftovers();
        if (!zipping()) kill(service, SIGCONT);
        return zipping() || kill(service, 0) != 0 || pass->Output().find("saved") != std::string::npos;
      },
      kLimit));
  ASSERT_TRUE(zipping()) << "the pass ended first: " << pass->Output();
  ASSERT_EQ(0, kill(pass->Pid(), SIGKILL));
  pass->Wait();
  ASSERT_EQ(0, kill(service, SIGKILL));
  ASSERT_TRUE(Eventually([&] { return states().find_first_not_of("ZX") == std::string::npos; }, kLimit));
  ASSERT_EQ(made, leftovers());

  const int held = ::open((temp / *made.rbegin()).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const Outcome start = Ctl("start");
  close(held);
  ASSERT_EQ(0, start.exitCode) << start.output;
  EXPECT_EQ(std::set<std::string>{*made.rbegin()}, leftovers());
  std::string said;
  for (const qn::EventLogRecord& record : qn::ReadEventLog(qn::kApplicationLog))
    for (const std::u16string& line : record.strings)
      if (line.starts_with(u"Removed ")) said = qn::ToUtf8(line);
  EXPECT_EQ("Removed " + std::to_string(made.size() - 1) +
                " temporary file(s) that an interrupted run left in C:\\Windows\\Temp\\; 1 in use by a running "
                "program were kept",
            said);
}

// tarvel-ctl stopped (SIGSTOP, not dead) while it observes a pass: the
// service's stop still ends, its calls to the frozen client's sinks failing
// once their bound has passed, and ends well (exit code 0). Meanwhile the
// service reports its stop's progress, `stop` waits as long as that says,
// and a `start` during the stop waits for it and then starts the service.
TEST_F(TarvelCtlPassTest, AFrozenClientDoesNotHoldTheServicesStop) {
  AddWork("frozen");
  std::unique_ptr<BackgroundCommand> pass = RunningPass("frozen");
  ASSERT_EQ(0, kill(pass->Pid(), SIGSTOP));
  const pid_t before = qn::test::ServicePid(QN_QNTARV, kRoot->Path());
  BackgroundCommand stop(kRoot->Path() / "frozen-stop.txt", kCtl + "stop");
  // The stop lasts two calls to the frozen client's sinks, each bounded by
  // the suite's call time-out of a second.
  std::string stopping;
  const bool pending = Eventually(
      [&] {
        stopping = Ctl("status").output;
        return stopping.find("STOP_PENDING") != std::string::npos || stopping.find("STOPPED") != std::string::npos;
      },
      kLimit);
  ASSERT_TRUE(pending) << stopping;
  // The progress it reports: a wait hint that covers a call to a sink.
  std::smatch hint;
  EXPECT_TRUE(
      std::regex_search(stopping, hint, std::regex(R"(STOP_PENDING.*\n  check point [0-9]+, wait hint ([0-9]+) ms)")))
      << stopping;
  if (!hint.empty()) {
    EXPECT_LE(1000u, std::stoul(hint[1])) << stopping;
  }
  const Outcome start = Ctl("start");
  const Outcome stopped = stop.Wait();
  kill(pass->Pid(), SIGCONT);
  kill(pass->Pid(), SIGKILL);
  pass->Wait();
  EXPECT_EQ(0, stopped.exitCode) << stopped.output;
  EXPECT_NE(std::string::npos, stopped.output.find("The service is stopped.")) << stopped.output;
  // Its progress as the service reported it, from check point 1: never the
  // pending state the request set before the service's first report.
  EXPECT_TRUE(std::regex_search(stopped.output, std::regex(R"(Waiting: STOP_PENDING, check point [1-9][0-9]*, )")))
      << stopped.output;
  EXPECT_EQ(std::string::npos, stopped.output.find("check point 0,")) << stopped.output;
  EXPECT_EQ(0, start.exitCode) << start.output;
  const std::string status = Ctl("status").output;
  EXPECT_NE(std::string::npos, status.find(": RUNNING")) << status;
  EXPECT_NE(before, qn::test::ServicePid(QN_QNTARV, kRoot->Path()));
}

// A stop or an uninstall in the middle of an analysis: its client tells the
// pass from a finished one, with the figures so far and the mailboxes that
// finished.
TEST_F(TarvelCtlPassTest, AStopCutsThePassShortAndItsClientSaysSo) {
  for (const char* command : {"stop", "uninstall"}) {
    SCOPED_TRACE(command);
    AddWork(std::string("cut") + command, 8 * kMessages);
    const std::unique_ptr<BackgroundCommand> pass = HeldAnalysis(std::string("cut-") + command);
    const Outcome cut = Ctl(command);
    ASSERT_EQ(0, cut.exitCode) << cut.output;
    const Outcome ended = pass->Wait();
    if (std::string(command) == "uninstall") {
      const Outcome installed = Shell(kCtl + "install --account 'TARVEL\\svc-tarvel'", "Secret-1\\n");
      ASSERT_EQ(0, installed.exitCode) << installed.output;
    }
    EXPECT_EQ(1, ended.exitCode) << ended.output;
    std::smatch after;
    ASSERT_TRUE(std::regex_search(ended.output, after,
                                  std::regex(R"(the analysis was interrupted after ([0-9]+) of ([0-9]+) )"
                                             R"(mailbox\(es\): the service was stopped)")))
        << ended.output;
    EXPECT_LT(std::stoul(after[1]), std::stoul(after[2])) << ended.output;
    EXPECT_NE(std::string::npos, ended.output.find("Analysis so far (nothing was changed):")) << ended.output;
    EXPECT_EQ(std::string::npos, ended.output.find("Analysis predicted")) << ended.output;
    ASSERT_EQ(0, Ctl("start").exitCode);
    EXPECT_NE(std::string::npos, Ctl("status").output.find("Active: no")) << Ctl("status").output;
  }
}

// A client whose pass another client switches off prints the counters the
// pass ended with, not the last it was told while it ran; the pass's
// analysis log says it was interrupted, before the switch-off's last row.
TEST_F(TarvelCtlPassTest, ADisplacedClientPrintsTheCountersThePassEndedWith) {
  std::filesystem::create_directories(kRoot->Path() / "drive_c" / "Tarvel Logs");
  ASSERT_EQ(0, Ctl("option 'Logging.Location=C:\\Tarvel Logs\\'").exitCode);
  AddWork("offcounted", 8 * kMessages);
  const std::unique_ptr<BackgroundCommand> first = HeldAnalysis("offcounted");
  ASSERT_EQ(0, Ctl("continuous off").exitCode);
  const Outcome displaced = first->Wait();
  EXPECT_EQ(1, displaced.exitCode) << displaced.output;
  EXPECT_NE(std::string::npos, displaced.output.find("displaced by another client")) << displaced.output;
  // Still in analysis mode: the status shows the analysis's own figures.
  const Outcome status = Ctl("status");
  ASSERT_NE(std::string::npos, status.output.find("Statistics (analysis):")) << status.output;
  for (const char* row : {"attachments to zip", "total predicted saving"})
    EXPECT_EQ(FigureRow(status.output, row), FigureRow(displaced.output, row)) << row << "\n"
                                                                               << displaced.output << status.output;
  const std::string log = Utf16File(kRoot->Path() / "drive_c" / "Tarvel Logs" / "Analysis.txt");
  const size_t interrupted = log.find("Pass interrupted: switched off before the end of the work list");
  EXPECT_NE(std::string::npos, interrupted) << log;
  EXPECT_LT(interrupted, log.rfind("De-activating service")) << log;
}

// However an analysis is cut short (the service stopped, another client's
// switch-off, its own client interrupted), its log says so: the service
// writes out what the log's writer holds at the switch-off, when a stopping
// service leaves its client no time to.
TEST_F(TarvelCtlPassTest, AnInterruptedAnalysisSaysSoInItsLog) {
  const std::filesystem::path logs = kRoot->Path() / "drive_c" / "Tarvel Logs";
  std::filesystem::create_directories(logs);
  ASSERT_EQ(0, Ctl("option 'Logging.Location=C:\\Tarvel Logs\\'").exitCode);
  const struct {
    const char* mailboxes;  // a prefix of the names of new mailboxes
    const char* cut;        // the command that cuts the pass, or none for Ctrl-C to its client
  } cases[] = {{"logstop", "stop"}, {"logoff", "continuous off"}, {"logint", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailboxes);
    AddWork(c.mailboxes, 8 * kMessages);
    const std::unique_ptr<BackgroundCommand> pass = HeldAnalysis(c.mailboxes);
    if (c.cut) {
      const Outcome cut = Ctl(c.cut);
      ASSERT_EQ(0, cut.exitCode) << cut.output;
    } else {
      ASSERT_EQ(0, kill(pass->Pid(), SIGINT));
    }
    const Outcome ended = pass->Wait();
    EXPECT_EQ(1, ended.exitCode) << ended.output;
    const std::string log = Utf16File(logs / "Analysis.txt");
    EXPECT_NE(std::string::npos, log.find("Pass interrupted: switched off before the end of the work list")) << log;
  }
}

// A second client is refused while a pass runs, whether it asks for a pass
// of its own or for continuous processing; one that takes over switches the
// first pass off, and the first client says it was displaced.
TEST_F(TarvelCtlPassTest, ASecondClientIsRefusedAndOneThatTakesOverDisplacesTheFirst) {
  const struct {
    const char* command;
    const char* takenSays;
    const char* mailboxes;  // a prefix of the names of new mailboxes
  } cases[] = {
      {"process", "Processing saved:", "displaced"},
      {"continuous on", "Processing runs in continuous mode.", "displacedc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    AddWork(c.mailboxes, 8 * kMessages);
    const std::unique_ptr<BackgroundCommand> first = HeldAnalysis(std::string("first-") + c.mailboxes);
    const Outcome refused = Ctl(c.command);
    const Outcome taken = Ctl(std::string(c.command) + " --take-over");
    const Outcome displaced = first->Wait();
    ASSERT_EQ(0, Ctl("continuous off").exitCode);
    EXPECT_EQ(1, refused.exitCode) << refused.output;
    EXPECT_NE(std::string::npos, refused.output.find("a pass is running; wait for it or stop it")) << refused.output;
    EXPECT_EQ(std::string::npos, refused.output.find("Processing")) << refused.output;
    EXPECT_EQ(0, taken.exitCode) << taken.output;
    EXPECT_NE(std::string::npos, taken.output.find(c.takenSays)) << taken.output;
    EXPECT_EQ(1, displaced.exitCode) << displaced.output;
    EXPECT_NE(std::string::npos, displaced.output.find("displaced by another client")) << displaced.output;
    EXPECT_EQ(std::string::npos, displaced.output.find("Analysis predicted")) << displaced.output;
  }
}

}  // namespace
