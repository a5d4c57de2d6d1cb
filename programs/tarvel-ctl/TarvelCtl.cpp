/*
 * Turns one tarvel-ctl command line into calls on the service manager and on the service's COM
 * control, and their outcome into text and an exit code. Run hands the words to Dispatch, which
 * picks the command's method; failures are thrown from whatever depth and become an error line and
 * a code in Run. Commands that work on settings or passes get the control from Activate, which can
 * start the service, so a malformed command line is refused before it. Selections and options are
 * changed in the control first and kept by SaveConfiguration at the end. Installing, starting and
 * stopping go through m_manager, while Profile also edits the registry's record of a continuous
 * run.
 */
#include "TarvelCtl.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "CollectionItems.h"
#include "CtlFailure.h"
#include "DeliverableRegistration.h"
#include "FileApi.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "MapiCode.h"
#include "OptionTable.h"
#include "OrganisationWalk.h"
#include "Registry.h"
#include "PassRunner.h"
#include "RunFigures.h"
#include "ServiceRoutines.h"
#include "StoreDefragmentation.h"
#include "WideString.h"

namespace qn::ctl {

namespace {

constexpr char16_t kServiceName[] = u"QnTarv";
// Under HKEY_LOCAL_MACHINE. Install creates the key; RecordedRun and SetRecordedRun read and write
// its "Activated" value.
constexpr char16_t kProductKey[] = u"Software\\Quenmar Ltd\\Tarvel";

// Ends on "Options:" because Usage prints the names from OptionTable right after it, so an option
// added to the table needs no change here.
constexpr char kUsageText[] =
    "usage: tarvel-ctl COMMAND\n"
    "  install [--account DOMAIN\\user]  install the service (LocalSystem without an account; with one,\n"
    "                                   its password is read from standard input)\n"
    "  uninstall | start | stop          remove, start or stop the service\n"
    "  status                            the service's state, modes, progress, statistics and events\n"
    "  profile                           make the service's MAPI profile anew\n"
    "  select all                        every server, the public folders and the own mailbox\n"
    "  select server|mailbox NAME checked|unchecked|partial\n"
    "  select folder MAILBOX PATH checked|unchecked|partial\n"
    "                                   a mailbox folder (PATH as Inbox\\Projects) processed, left out with its\n"
    "                                   subfolders, or left out while its subfolders are processed\n"
    "  select public|own on|off          the public folders, the service account's own mailbox\n"
    "  option NAME=VALUE...              set options (names below; all are checked before any is set;\n"
    "                                   Mailer.Password=- reads the password from standard input)\n"
    "  options                           every option with its current value\n"
    "  analyse | process [--take-over]   one analysis or processing pass, with progress; refused while\n"
    "                                   a pass runs, unless it is to be switched off and taken over\n"
    "  defragment                        defragment the stores, as the configuration program offers\n"
    "  continuous on [--take-over] | off processing in continuous mode (refused while a pass runs, unless\n"
    "                                   it is to be switched off and taken over), or switched off\n"
    "Exit codes: 0 done; 1 failed, or a pass cut short (interrupted, stopped, displaced, the service lost);\n"
    "  2 a bad command line; 3 a pass that ended with errors (or without its log).\n"
    "The machine root is $TARVEL_ROOT. Options:\n";

// Compares without regard to case, so "Checked" and "CHECKED" are both taken. Only the status and
// on/off words come through here; Dispatch and Select compare command words exactly.
bool Is(const std::string& word, const char* expected) { return strcasecmp(word.c_str(), expected) == 0; }

// An unknown word raises invalid_argument, which Run answers as a bad command line. Select calls
// this before it activates the control, so a typing error starts no service.
ProcessingStatus ParseStatus(const std::string& word) {
  if (Is(word, "checked")) return PSChecked;
  if (Is(word, "unchecked")) return PSNotChecked;
  if (Is(word, "partial")) return PSPartiallyChecked;
  throw std::invalid_argument("\"" + word + "\" is not checked, unchecked or partial");
}

// Takes just "on" and "off"; words such as "yes" or "1" are refused like any other, rather than
// read as off.
bool ParseOnOff(const std::string& word) {
  if (Is(word, "on")) return true;
  if (Is(word, "off")) return false;
  throw std::invalid_argument("\"" + word + "\" is not on or off");
}

// A Windows path of the machine root as it reads, and where it is here.
std::string ShownPath(const std::u16string& windowsPath) {
  std::filesystem::path mapped;
  DWORD error = 0;
  // An empty path or one that cannot be mapped is shown as the plain Windows text. The mapping's
  // error is dropped on purpose: the path is only being displayed, often within another message.
  if (windowsPath.empty() || !qn::TryMapWindowsPath(windowsPath, mapped, error)) return qn::ToUtf8(windowsPath);
  return qn::ToUtf8(windowsPath) + " (" + mapped.string() + ")";
}

// VARIANT_TRUE is -1, and only that exact value reads as "yes"; a plain 1 would print "no".
const char* YesNo(VARIANT_BOOL value) { return value == VARIANT_TRUE ? "yes" : "no"; }

CComBSTR Bstr(const std::u16string& text) { return CComBSTR(std::u16string_view(text)); }

// "2026-12-17 13:40:02 UTC".
std::string UtcText(DATE when) {
  // A DATE counts days from 30 December 1899 with the time of day as the fraction, so 2.25 gives
  // "1900-01-01 06:00:00 UTC". No time zone is converted here: the value is taken to be UTC
  // already.
  SYSTEMTIME time{};
  if (!VariantTimeToSystemTime(when, &time)) return "at an unknown time";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", time.wYear, time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond);
  return text;
}

// The end time is read only for the two states that have one. Any other state value falls to the
// default, so a newly added state would be shown as no pass at all.
std::string PassStateText(const PassStateReading& pass) {
  switch (pass.state) {
    case PassRunning:
      return "running";
    case PassComplete:
      return "ended " + UtcText(pass.ended) + ", complete";
    case PassSwitchedOff:
      return "interrupted " + UtcText(pass.ended) + ", switched off before its end";
    default:
      return "none since the service started";
  }
}

// Replaces the public-folder list by every public folder, checked, or
// empties it; and sets the public folders' own status.
void SelectPublicFolders(ITarvelControl* control, const OrganisationWalk& walk, bool on) {
  const std::string step = "selecting the public folders";
  CComPtr<ITarvelFolderList> list;
  Step(control->get_PublicFolders(&list), step);
  // Emptied in both cases. Switching on then fills the list from the walk alone, so folders the
  // organisation no longer has drop out and none is listed twice.
  Step(list->Clear(), step);
  if (on) {
    for (const OrganisationFolder& folder : walk.PublicFolders()) {
      CComPtr<ITarvelFolder> entry;
      Step(list->Add(Bstr(folder.entryId), &entry), step);
      Step(entry->put_DisplayName(Bstr(folder.displayName)), step);
      Step(entry->put_SelectedForProcessing(PSChecked), step);
    }
  }
  // Set last, once the list is filled. Select saves the configuration only after this function has
  // returned without a failure.
  Step(control->put_PublicFoldersSelectedForProcessing(on ? PSChecked : PSNotChecked), step);
}

// A mailbox folder is processed unless the mailbox's entry lists it: listed
// unchecked, neither it nor its subfolders are; listed partial, only its
// subfolders are. Checked takes it off the list.
void SelectMailboxFolder(ITarvelControl* control, const OrganisationWalk& walk, const std::string& mailbox,
                         const std::string& path, ProcessingStatus status) {
  // The mailbox, its selection entry and the folder are all looked up before the exclusion list is
  // touched, which is what lets the three refusals below say that nothing was changed. Keep new
  // checks above the call to Clear.
  const std::string step = "selecting folder " + path + " of " + mailbox;
  // A mailbox the organisation lacks cannot be given a selection entry either.
  const std::vector<OrganisationFolder> folders = walk.MailboxFolders(qn::ToUtf16(mailbox));
  // An empty answer from the walk is taken to mean that the mailbox does not exist.
  if (folders.empty())
    throw CtlFailure(step, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
                     "the organisation has no mailbox \"" + mailbox + "\"; nothing was changed");
  CComPtr<ITarvelMailboxList> mailboxes;
  Step(control->get_Mailboxes(&mailboxes), step);
  CComPtr<ITarvelMailbox> entry;
  // A selection entry is required rather than created here, because a new entry would also need
  // its server and its own status, which `select mailbox` supplies.
  if (FAILED(mailboxes->get_Item(Bstr(qn::ToUtf16(mailbox)), &entry)) || !entry)
    throw CtlFailure(step, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
                     "the selection has no entry for the mailbox \"" + mailbox +
                         "\": give it one with `tarvel-ctl select mailbox NAME checked`; nothing was changed");
  const OrganisationFolder* found = nullptr;
  // Folders without a path are skipped, so an empty PATH argument matches nothing. The comparison
  // ignores case, and were two paths to match, the later one would win. `found` points into
  // `folders`, which must stay unchanged until the end of the function.
  for (const OrganisationFolder& folder : folders)
    if (!folder.path.empty() && qn::EqualsIgnoreCase(folder.path, qn::ToUtf16(path))) found = &folder;
  if (!found)
    throw CtlFailure(
        step, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
        "the mailbox has no folder \"" + path + "\" (a path such as Inbox\\Projects); nothing was changed");
  CComPtr<ITarvelFolderList> excluded;
  Step(entry->get_ExcludedFolders(&excluded), step);
  // The list has no removal: it is made anew without the folder's entry.
  std::vector<CComPtr<ITarvelFolder>> kept;
  // `kept` holds a counted reference to each entry, so the entries outlive the Clear below and can
  // be put back as they were, with their names and statuses.
  for (const CComPtr<ITarvelFolder>& folder : CollectionItems<ITarvelFolder>(excluded.p, IID_ITarvelFolder, step)) {
    CComBSTR entryId;
    Step(folder->get_Key(&entryId), step);
    // Entry ids are compared exactly, unlike paths. Dropping the folder's old entry first means
    // that a second selection replaces the status instead of listing the folder twice.
    if (std::u16string(entryId.View()) != found->entryId) kept.push_back(folder);
  }
  // With A, B and C listed, choosing "partial" for B keeps A and C, empties the list, puts A and C
  // back and then adds B anew: A, C, B. Choosing "checked" ends at A, C.
  Step(excluded->Clear(), step);
  for (const CComPtr<ITarvelFolder>& folder : kept) Step(excluded->AddItem(folder), step);
  // Being processed is expressed by the absence of an entry, so there is nothing to add.
  if (status == PSChecked) return;
  CComPtr<ITarvelFolder> listed;
  Step(excluded->Add(Bstr(found->entryId), &listed), step);
  Step(listed->put_DisplayName(Bstr(found->displayName)), step);
  Step(listed->put_SelectedForProcessing(status), step);
}

}  // namespace

// The manager keeps the address of `out` to report long waits on, so that stream must outlive this
// object.
TarvelCtl::TarvelCtl(std::istream& in, std::ostream& out, std::ostream& err, std::filesystem::path serviceExecutable)
    : m_in(in),
      m_out(out),
      m_err(err),
      m_serviceExecutable(std::move(serviceExecutable)),
      m_manager(kServiceName, &out) {}

// Turns every outcome into an exit code. A bad command line, thrown as invalid_argument from any
// parser, ends in Usage and its own code; the other failures caught here print a line and share
// kFailed. The invalid_argument handler has to stay ahead of the one for std::exception, its base
// class, which would otherwise swallow it.
int TarvelCtl::Run(const std::vector<std::string>& args) {
  try {
    return Dispatch(args);
  } catch (const std::invalid_argument& e) {
    return Usage(e.what());
  } catch (const CtlFailure& e) {
    m_err << e.Report() << "\n";
  } catch (const qn::Error& e) {
    m_err << "tarvel-ctl: " << e.Describe() << "\n";
  } catch (const std::exception& e) {
    m_err << "tarvel-ctl: " << e.what() << "\n";
  }
  return kFailed;
}

// An empty problem asks for the whole help text, anything else for one line. Both go to the error
// stream and return kUsage; the help command ignores that code and returns kDone, since asking for
// help is no mistake.
int TarvelCtl::Usage(const std::string& problem) {
  // A refusal is its one line: the whole usage would bury it.
  if (!problem.empty()) {
    m_err << "tarvel-ctl: " << problem << "\nsee tarvel-ctl help\n";
    return kUsage;
  }
  m_err << kUsageText;
  for (const std::string& name : OptionTable::Names()) m_err << "  " << name << "\n";
  return kUsage;
}

// Commands that take arguments are handled first and check their own; the rest share the single
// argument count check further down. Each method's return value becomes the program's exit code.
int TarvelCtl::Dispatch(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command");
  const std::string& command = args[0];
  const size_t n = args.size();
  if (command == "--help" || command == "help") {
    Usage("");
    return kDone;
  }
  if (command == "install") return Install(args);
  if (command == "select") return Select(args);
  if (command == "option") return Options(args);
  if (command == "continuous") {
    // True only for exactly three words ending in --take-over. "continuous on x" has three words
    // but leaves this false, so the next line refuses it.
    const bool takeOver = n == 3 && args[2] == "--take-over";
    if (n != 2 && !takeOver) throw std::invalid_argument("continuous on [--take-over] | continuous off");
    const bool on = ParseOnOff(args[1]);
    if (!on && takeOver) throw std::invalid_argument("\"continuous off\" takes no --take-over");
    // Activate runs only after both words have been checked, so a bad command line starts no
    // service.
    PassRunner::Continuous(Activate(), on, takeOver);
    m_out << (on ? "Processing runs in continuous mode.\n" : "Processing is switched off.\n");
    return kDone;
  }
  if (command == "analyse" || command == "process") {
    // Past this check a second word can only be --take-over, so the count alone tells Pass whether
    // to take over.
    if (n > 2 || (n == 2 && args[1] != "--take-over"))
      throw std::invalid_argument("\"" + command + "\" takes only --take-over");
    return Pass(command == "analyse", n == 2);
  }
  // Guards every command below, known or not: an unknown command with arguments is told that it
  // takes none, and without arguments reaches the last line as unknown.
  if (n != 1) throw std::invalid_argument("\"" + command + "\" takes no arguments");
  if (command == "status") return Status();
  if (command == "profile") return Profile();
  if (command == "options") return ListOptions();
  if (command == "defragment") return Defragment();
  if (command == "uninstall") {
    m_manager.Uninstall(m_serviceExecutable);
    m_out << "The service is removed.\n";
    return kDone;
  }
  if (command == "start") {
    m_manager.Start();
    m_out << "The service runs.\n";
    return kDone;
  }
  if (command == "stop") {
    // Registered as a plain local server, it has no service to stop.
    if (!m_manager.Query()) {
      m_out << (m_manager.StopLocalServer(m_serviceExecutable) ? "The local server is stopped.\n"
                                                               : "The service is not installed and no local "
                                                                 "server runs.\n");
      // Finding nothing to stop is still success, so scripts can call stop without first checking
      // the state.
      return kDone;
    }
    m_manager.Stop();
    m_out << "The service is stopped.\n";
    return kDone;
  }
  throw std::invalid_argument("unknown command \"" + command + "\"");
}

// Gives a control that is ready for use. COM starts the server when none is running, so merely
// asking for the control can start the service; Status therefore checks the state before it calls
// this.
CComPtr<ITarvelControl> TarvelCtl::Activate() const {
  CComPtr<ITarvelControl> control;
  // An unregistered class gets its own message with the remedy. Other failures carry the last five
  // event-log lines, since the reason a service did not come up is usually found there and not in
  // the COM code.
  const HRESULT hr = CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                      reinterpret_cast<void**>(&control));
  if (hr == REGDB_E_CLASSNOTREG)
    throw CtlFailure("activating the service's control", hr, "the service is not installed: run `tarvel-ctl install`");
  if (FAILED(hr)) throw CtlFailure("activating the service's control", hr, {}, m_manager.LastEvents(5));
  // Comes after the creation, because the activation may itself have begun the start. Without it a
  // caller could read or change modes while the service is still resuming a recorded run. If the
  // start fails, the exception releases the control.
  m_manager.WaitForItsStart();
  return control;
}

// Checks the arguments, the present service and the password before anything is changed, then
// registers the in-process servers, creates the product key and only then installs the service.
int TarvelCtl::Install(const std::vector<std::string>& args) {
  std::u16string account;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--account" && i + 1 < args.size()) {
      // The increment consumes the account's name. "--account" as the last word has no name after
      // it, so it fails the condition and is refused below as incomplete.
      account = qn::ToUtf16(args[++i]);
      continue;
    }
    // A prefix test, so "--password=..." is caught as well. It must stay ahead of the general
    // refusal, which quotes the argument and would print the password.
    if (args[i].rfind("--password", 0) == 0)
      throw std::invalid_argument("a password is never taken from the command line: give it on standard input");
    throw std::invalid_argument("unknown or incomplete argument \"" + args[i] + "\"");
  }
  if (!account.empty() && account.find(u'\\') == std::u16string::npos)
    throw std::invalid_argument("the account is DOMAIN\\user");
  // Installing again without an account makes the service LocalSystem: a
  // running service under an account of its own is left as it is unless
  // that is what was asked for.
  if (account.empty()) {
    const std::optional<SERVICE_STATUS_PROCESS> state = m_manager.Query();
    const std::u16string current = state ? m_manager.Account() : std::u16string();
    // Refuses only when all of this holds: installed, not stopped, and under a known account other
    // than LocalSystem. A stopped service is therefore switched to LocalSystem without a question.
    if (state && state->dwCurrentState != SERVICE_STOPPED && !current.empty() &&
        !qn::EqualsIgnoreCase(current, u"LocalSystem"))
      throw CtlFailure("installing the service", HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING),
                       "the service runs as " + qn::ToUtf8(current) + ": give --account " + qn::ToUtf8(current) +
                           " to install it again under that account, or stop it first to install it as "
                           "LocalSystem; nothing was changed");
  }
  std::u16string password;
  if (!account.empty()) {
    // Read before anything changes, from standard input only.
    std::string line;
    // Nothing at all is no password, rather than an empty one.
    if (!std::getline(m_in, line))
      throw CtlFailure("reading the password of " + qn::ToUtf8(account), HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                       "no password given: give it on standard input");
    // getline removes the line feed only. Input with Windows line ends would leave a carriage
    // return as the last character of the password and make the logon check fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password = qn::ToUtf16(line);
    std::fill(line.begin(), line.end(), '\0');
  }
  bool restarted = false;
  try {
    // As the product's setup does: the in-process servers the service
    // creates are registered from the library folder beside this program.
    std::string failure;
    // Done before the manager's Install, which may start the service again at its end; the service
    // then finds its in-process servers registered.
    if (const HRESULT hr = RegisterDeliverables(DeliverableFolder(), failure); FAILED(hr))
      throw CtlFailure("registering the in-process servers", hr, failure);
    // The product key, which the service's configuration lives under.
    HKEY product = nullptr;
    // Opens the key when it exists already, so installing again leaves its values alone. Only its
    // existence matters here, hence the handle is closed at once; SetRecordedRun later opens the
    // key and does not create it.
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_READ, nullptr, &product, nullptr);
    if (status != ERROR_SUCCESS)
      throw CtlFailure("creating the product key", HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
    RegCloseKey(product);
    restarted = m_manager.Install(m_serviceExecutable, account, password);
  } catch (...) {
    // The same overwriting as on the normal way out, so that a failed installation does not skip
    // it. The exception then goes on unchanged to Run.
    std::fill(password.begin(), password.end(), u'\0');
    throw;
  }
  std::fill(password.begin(), password.end(), u'\0');
  m_out << "The service is installed" << (account.empty() ? " as LocalSystem" : " as " + qn::ToUtf8(account)) << ".\n";
  if (restarted) m_out << "The service runs again.\n";
  return kDone;
}

// Works in any state of the service: what the manager knows comes first, the control is asked only
// while the service runs, and the event-log lines are printed in every case, as they matter most
// when it does not run.
int TarvelCtl::Status() {
  const std::optional<SERVICE_STATUS_PROCESS> state = m_manager.Query();
  bool reachable = false;
  if (!state) {
    m_out << "Service " << qn::ToUtf8(kServiceName) << ": not installed (run `tarvel-ctl install`)\n";
  } else {
    m_out << "Service " << qn::ToUtf8(kServiceName) << ": " << ServiceManagerClient::StateName(state->dwCurrentState);
    if (state->dwProcessId) m_out << " (process " << state->dwProcessId << ")";
    m_out << ", exit code " << state->dwWin32ExitCode;
    // HRESULT_FROM_WIN32 turns 5 into 0x80070005 but leaves a value that is already a failed
    // HRESULT as it is, so both kinds of exit code find their text. Profile relies on the service
    // exiting with such a code.
    if (state->dwWin32ExitCode) m_out << " " << SystemText(HRESULT_FROM_WIN32(state->dwWin32ExitCode));
    m_out << "\n";
    // Check point and wait hint describe a start or stop under way and say nothing in a settled
    // state.
    if (state->dwCurrentState == SERVICE_START_PENDING || state->dwCurrentState == SERVICE_STOP_PENDING)
      m_out << "  check point " << state->dwCheckPoint << ", wait hint " << state->dwWaitHint << " ms\n";
    // Asking a stopped service would start it.
    reachable = state->dwCurrentState == SERVICE_RUNNING;
  }
  if (reachable) {
    const CComPtr<ITarvelControl> control = Activate();
    const std::string step = "reading the control";
    VARIANT_BOOL active, analysis, continuous, isVolatile;
    Step(control->get_Active(&active), step);
    Step(control->get_AnalysisMode(&analysis), step);
    Step(control->get_ContinuousMode(&continuous), step);
    Step(control->get_Volatile(&isVolatile), step);
    m_out << "Active: " << YesNo(active) << "  AnalysisMode: " << YesNo(analysis)
          << "  ContinuousMode: " << YesNo(continuous) << "  Volatile: " << YesNo(isVolatile) << "\n";
    CComPtr<ITarvelProgress> progress;
    Step(control->get_Progress(&progress), "reading the progress");
    ULONG position = 0, max = 0, mailboxes = 0;
    Step(progress->get_Position(&position), "reading the progress");
    Step(progress->get_Max(&max), "reading the progress");
    Step(progress->get_Mailboxes(&mailboxes), "reading the progress");
    // A continuous run's position counts its current round.
    m_out << "Progress: " << position << " of " << max << ", " << mailboxes << " mailbox(es)\n";
    m_out << "Pass: " << PassStateText(ReadPassState(control)) << "\n";
    CComPtr<ITVStatistics> statistics;
    Step(control->get_Statistics(&statistics), "reading the statistics");
    // The mode read above decides both the heading and how the figures are formatted, because in
    // analysis mode they describe what would be done, not what was.
    m_out << FormatFigures(analysis == VARIANT_TRUE ? "Statistics (analysis):" : "Statistics:",
                           ReadStatistics(statistics), analysis == VARIANT_TRUE);
  }
  const std::vector<std::string> events = m_manager.LastEvents(5);
  m_out << "Last event-log records:" << (events.empty() ? " none" : "") << "\n";
  for (const std::string& line : events) m_out << "  " << line << "\n";
  return kDone;
}

// Works in two passes over the words: the first chain only checks their form and parses the
// status, the second acts on the control. The final else of the second chain stands for "own", so
// a new form must be added to both.
int TarvelCtl::Select(const std::vector<std::string>& args) {
  const size_t n = args.size();
  const std::string what = n > 1 ? args[1] : "";
  ProcessingStatus status = PSNotChecked;
  bool on = false;
  // Nothing to parse; the empty branch only keeps "select all" from reaching the refusal at the
  // end of the chain.
  if (what == "all" && n == 2) {
  } else if ((what == "server" || what == "mailbox") && n == 4) {
    status = ParseStatus(args[3]);
  } else if ((what == "public" || what == "own") && n == 3) {
    on = ParseOnOff(args[2]);
  } else if (what == "folder" && n == 5) {
    status = ParseStatus(args[4]);
  } else {
    throw std::invalid_argument(
        "select all | server NAME STATUS | mailbox NAME STATUS | folder MAILBOX PATH STATUS | public on|off | own "
        "on|off");
  }
  const CComPtr<ITarvelControl> control = Activate();
  const OrganisationWalk walk(control);
  if (what == "all") {
    const std::string step = "selecting every server";
    CComPtr<ITarvelServerList> servers;
    Step(control->get_Servers(&servers), step);
    // The organisation is read before the old list is emptied, so a walk that fails leaves the
    // server selection untouched.
    const std::vector<OrganisationServer> found = walk.Servers(false);
    Step(servers->Clear(), step);
    for (const OrganisationServer& server : found) {
      CComPtr<ITarvelServer> entry;
      Step(servers->Add(Bstr(server.name), &entry), step);
      Step(entry->put_SelectedForProcessing(PSChecked), step);
    }
    // Every mailbox then follows its server.
    CComPtr<ITarvelMailboxList> mailboxes;
    Step(control->get_Mailboxes(&mailboxes), step);
    Step(mailboxes->Clear(), step);
    SelectPublicFolders(control, walk, true);
    Step(control->put_MyMailboxSelectedForProcessing(VARIANT_TRUE), "selecting the own mailbox");
    m_out << "Selected " << found.size() << " server(s), the public folders and the own mailbox.\n";
  } else if (what == "server" || what == "mailbox") {
    const std::u16string name = qn::ToUtf16(args[2]);
    const std::string step = "selecting " + what + " " + args[2];
    // The loop over mailboxes below does not look at `what`: for a server it relies on the false
    // passed here giving servers without mailboxes. `owner` points into this vector.
    const std::vector<OrganisationServer> servers = walk.Servers(what == "mailbox");
    const OrganisationServer* owner = nullptr;
    std::u16string key;
    for (const OrganisationServer& server : servers) {
      // The key takes the organisation's own spelling, not the typed one: "select server mail01"
      // on a server named MAIL01 selects MAIL01.
      if (what == "server" && qn::EqualsIgnoreCase(server.name, name)) owner = &server, key = server.name;
      for (const std::u16string& mailbox : server.mailboxes)
        if (qn::EqualsIgnoreCase(mailbox, name)) owner = &server, key = mailbox;
      if (owner) break;
    }
    if (!owner)
      throw CtlFailure(step, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
                       "the organisation has no " + what + " \"" + args[2] + "\"; nothing was changed");
    if (what == "server") {
      CComPtr<ITarvelServerList> list;
      Step(control->get_Servers(&list), step);
      CComPtr<ITarvelServer> entry;
      Step(list->Add(Bstr(key), &entry), step);
      Step(entry->put_SelectedForProcessing(status), step);
    } else {
      CComPtr<ITarvelMailboxList> list;
      Step(control->get_Mailboxes(&list), step);
      CComPtr<ITarvelMailbox> entry;
      Step(list->Add(Bstr(key), &entry), step);
      // A mailbox entry also records its server, which is why the search keeps the owner and not
      // just the mailbox's name.
      Step(entry->put_Server(Bstr(owner->name)), step);
      Step(entry->put_SelectedForProcessing(status), step);
    }
    m_out << "Selected " << what << " " << qn::ToUtf8(key) << ": " << args[3] << ".\n";
  } else if (what == "folder") {
    SelectMailboxFolder(control, walk, args[2], args[3], status);
    m_out << "Folder " << args[3] << " of " << args[2] << ": " << args[4] << ".\n";
  } else if (what == "public") {
    SelectPublicFolders(control, walk, on);
    m_out << "Public folders: " << args[2] << ".\n";
  } else {
    Step(control->put_MyMailboxSelectedForProcessing(on ? VARIANT_TRUE : VARIANT_FALSE), "selecting the own mailbox");
    m_out << "Own mailbox: " << args[2] << ".\n";
  }
  // Every form of the command ends here. A failure in a branch is thrown past this line, so a
  // selection made only in part is not saved.
  Step(control->SaveConfiguration(), "saving the configuration");
  return kDone;
}

// Runs in the order check, set, save: the table checks the assignments, then the log folder is
// tried, and only then is the control activated and changed.
int TarvelCtl::Options(const std::vector<std::string>& args) {
  if (args.size() < 2) throw std::invalid_argument("option needs NAME=VALUE");
  // Every assignment is checked before the first is made.
  const OptionTable options(std::vector<std::string>(args.begin() + 1, args.end()), m_in);
  // A log folder is checked as the configuration program's logging page
  // checks it, before anything is set: one that cannot be made or written
  // would lose every log.
  if (const std::string* location = options.ValueOf("Logging.Location")) {
    // The check reports by CAtlException; it is turned into a CtlFailure so that the message names
    // the folder and says that nothing was set.
    try {
      qn::service::CheckLogLocation(qn::ToUtf16(*location));
    } catch (const CAtlException& e) {
      throw CtlFailure("checking the log folder " + *location + " for read/write access", e.m_hr, "nothing was set");
    }
  }
  const CComPtr<ITarvelControl> control = Activate();
  try {
    options.Apply(control);
    // Inside the same try as the assignments, so a failed save also makes the control load the
    // saved values again. The result of that loading is not looked at, and the first failure is
    // the one reported.
    Step(control->SaveConfiguration(), "saving the configuration");
  } catch (const CtlFailure&) {
    // The values set before the refused one go back to the saved ones.
    control->LoadConfiguration();
    throw;
  }
  m_out << "Set " << options.Size() << " option(s).\n";
  return kDone;
}

int TarvelCtl::ListOptions() {
  const CComPtr<ITarvelControl> control = Activate();
  const std::vector<std::pair<std::string, std::string>> values = OptionTable::Current(control);
  size_t width = 0;
  // The longest name sets the column. With a longest name of 16 characters, a name of 10 is
  // followed by 16 + 2 - 10 = 8 spaces, so all values begin at column 18. The width is never below
  // a name's size, so the unsigned subtraction cannot wrap.
  for (const auto& [name, value] : values) width = std::max(width, name.size());
  for (const auto& [name, value] : values) m_out << name << std::string(width + 2 - name.size(), ' ') << value << "\n";
  return kDone;
}

// Runs one pass and reports it. The result is kFailed for a pass that did not complete, kDone for
// a complete one without errors whose log was written, and kPassErrors for any other complete
// pass.
int TarvelCtl::Pass(bool analysis, bool takeOver) {
  const CComPtr<ITarvelControl> control = Activate();
  // The last analysis's figures, while the control still holds them: the
  // switch to processing is what ends them.
  RunFigures predicted;
  // Only figures from a control still in analysis mode are a prediction. Otherwise `predicted`
  // stays as constructed, and the comparison after the pass is left out.
  if (!analysis) {
    VARIANT_BOOL mode = VARIANT_FALSE;
    Step(control->get_AnalysisMode(&mode), "reading the control");
    CComPtr<ITVStatistics> statistics;
    if (mode == VARIANT_TRUE && SUCCEEDED(Step(control->get_Statistics(&statistics), "reading the statistics")))
      predicted = ReadStatistics(statistics);
  }
  // An empty log folder names none: the analysis log would go wherever the
  // service happens to run.
  if (analysis && PassRunner::AnalysisLogPath(control) == u"Analysis.txt")
    throw CtlFailure("starting the analysis log", E_INVALIDARG,
                     "the log folder is empty: set one with `tarvel-ctl option Logging.Location=FOLDER`");
  const PassOutcome outcome = PassRunner(control, m_manager, m_out).Run(analysis, takeOver);
  // A pass cut short returns from this block with the figures reached so far; its log and error
  // count are not judged, as they describe only part of a run.
  if (outcome.end != PassEnd::Complete) {
    // Only the mailboxes that finished count as done.
    m_err << "tarvel-ctl: " << (analysis ? "the analysis" : "processing") << " was interrupted after "
          << outcome.mailboxes << " of " << outcome.max << " mailbox(es): ";
    switch (outcome.end) {
      case PassEnd::Interrupted:
        m_err << "interrupted here; processing is switched off";
        break;
      case PassEnd::Stopped:
        m_err << "the service was stopped";
        break;
      case PassEnd::Displaced:
        m_err << "displaced by another client, which switched processing off or started a pass of its own";
        break;
      // Stands for the lost service, the only end that carries an error code in `lostWith`.
      default:
        m_err << "the service no longer answers: " << CodeAndText(outcome.lostWith);
        break;
    }
    m_err << "\n";
    m_out << FormatFigures(
        analysis ? "Analysis so far (nothing was changed):" : "Processing saved so far:", outcome.figures, analysis);
    return kFailed;
  }
  m_out << FormatFigures(analysis ? "Analysis predicted (nothing was changed):" : "Processing saved:", outcome.figures,
                         analysis);
  // Compares the analysis's prediction with what processing did; without analysed messages there
  // is nothing to compare.
  if (predicted.messagesAnalysed > 0) m_out << DesignDifferences(predicted, outcome.figures);
  // The service says whether it wrote the pass's log.
  const char* const logName = analysis ? "the analysis log" : "the daily log";
  const PassStateReading& pass = outcome.pass;
  if (pass.logResult == S_OK) m_out << (analysis ? "Analysis log: " : "Daily log: ") << ShownPath(pass.logFile) << "\n";
  // Both conditions are needed. A pass with no errors whose log is missing still goes on to the
  // report and kPassErrors, printing "ended with 0 error(s)" and then what happened to the log.
  if (pass.logResult == S_OK && outcome.figures.errors == 0) return kDone;
  // Flushed so that the figures appear ahead of the error line when both streams go to the same
  // place.
  m_out.flush();
  m_err << "tarvel-ctl: " << (analysis ? "the analysis" : "processing") << " ended with "
        << Grouped(outcome.figures.errors) << " error(s)";
  // S_FALSE counts as a success code, so FAILED would not catch it; it is tested by name to keep
  // "no log" apart from a log that was written.
  if (pass.logResult == S_FALSE)
    m_err << "; the service has no log of it";
  else if (FAILED(pass.logResult))
    m_err << "; " << logName << " " << ShownPath(pass.logFile) << " was not written: " << CodeAndText(pass.logResult)
          << " (the event log names it)";
  else
    m_err << ": " << logName << " has them";
  m_err << "\n";
  return kPassErrors;
}

int TarvelCtl::Defragment() {
  const CComPtr<ITarvelControl> control = Activate();
  // As the configuration program does after an analysis: in this process,
  // with the service's daily log taking the progress.
  CComPtr<ITVLogging> logging;
  Step(control->get_Logging(&logging), "reading the logging object");
  CComPtr<ITransactionLogger> logger;
  Step(logging->get_TransactionLogger(&logger), "reading the daily log");
  // The result is only looked at after the service has been probed below.
  const bool succeeded = qn::DefragmentStores(logger);
  // Its report goes to the daily log through the service, whose loss
  // meanwhile (killed, say) the defragmentation does not notice.
  CComBSTR file;
  // The name itself is not used: the call is a probe that fails when the service is gone. It comes
  // before the check of `succeeded`, whose message sends the user to a daily log that a lost
  // service could not have completed.
  if (const HRESULT hr = logger->get_FileName(&file); FAILED(hr))
    throw CtlFailure("defragmenting the stores", hr,
                     "the service was lost during the defragmentation, so the daily log lacks its report: run "
                     "`tarvel-ctl defragment` again");
  if (!succeeded)
    throw CtlFailure("defragmenting the stores", E_FAIL, "the defragmentation reported a problem: see the daily log");
  m_out << "The stores are defragmented (the daily log has the details).\n";
  return kDone;
}

// Normally deletes and creates the profile through the control. When the service cannot start for
// want of a working profile, it first clears the recorded run, starts the service, makes the
// profile and then switches continuous mode on again.
int TarvelCtl::Profile() {
  // A service whose recorded continuous run cannot log on to its profile
  // does not start, so the profile cannot be made through it: the record is
  // set aside for the start, and the run resumed on the new profile.
  bool resume = false;
  CComPtr<ITarvelControl> control;
  try {
    control = Activate();
  } catch (const CtlFailure&) {
    const std::optional<SERVICE_STATUS_PROCESS> state = m_manager.Query();
    // The record is touched only when the service is installed, ended with the MAPI logon failure
    // and has a recorded run. In any other case the activation's own failure goes on to the
    // caller.
    if (!state || state->dwWin32ExitCode != static_cast<DWORD>(MAPI_E_LOGON_FAILED) || !RecordedRun()) throw;
    m_out << "The service's recorded continuous run cannot log on: it waits while the profile is made.\n";
    SetRecordedRun(false);
    // Set after the record has been cleared, so the restoring below happens only when there is
    // something to restore.
    resume = true;
  }
  try {
    // Empty only after the first activation failed; with the record cleared, the service now
    // starts without trying to log on for its recorded run.
    if (!control) control = Activate();
    // A profile that is not there yet is no failure: the new one replaces it.
    const HRESULT deleted = control->DeleteProfile();
    if (FAILED(deleted)) m_out << "No earlier profile was deleted: " << CodeAndText(deleted) << "\n";
    Step(control->CreateProfile(), "creating the service's profile");
  } catch (...) {
    // Puts the record back when the profile could not be made, so that the continuous run is not
    // forgotten because of a failed attempt.
    if (resume) SetRecordedRun(true);
    throw;
  }
  CComBSTR name;
  Step(control->get_ProfileName(&name), "reading the profile's name");
  m_out << "Profile: " << qn::ToUtf8(std::u16string(name.View())) << "\n";
  if (resume) {
    // The run is resumed through the control, which now has a working profile, and not by writing
    // the record. No pass is taken over: one already running makes this fail.
    PassRunner::Continuous(control, true, false);
    m_out << "Processing runs in continuous mode again.\n";
  }
  return kDone;
}

// A missing key, a missing value or one of another type all read as no recorded run. Only the low
// 16 bits count, the width of a VARIANT_BOOL: 0xFFFFFFFF and 0x0000FFFF both give -1 and read as
// true, while 1 does not.
bool TarvelCtl::RecordedRun() const {
  DWORD value = 0, size = sizeof value;
  return RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, u"Activated", RRF_RT_REG_DWORD, nullptr, &value, &size) ==
             ERROR_SUCCESS &&
         static_cast<VARIANT_BOOL>(value & 0xFFFF) == VARIANT_TRUE;
}

void TarvelCtl::SetRecordedRun(bool on) const {
  HKEY product = nullptr;
  // Opens the key and does not create it, so on a machine without the product key this fails
  // instead of leaving a stray record behind.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_SET_VALUE, &product);
  if (status == ERROR_SUCCESS) {
    // Written as the service writes it: the VARIANT_BOOL sign-extended.
    const DWORD value = on ? 0xFFFFFFFF : 0;
    // Shares `status` with the opening, so that either failure reaches the one throw below, after
    // the key has been closed.
    status = RegSetValueExW(product, u"Activated", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(product);
  }
  if (status != ERROR_SUCCESS)
    throw CtlFailure("recording the continuous run", HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
}

}  // namespace qn::ctl
