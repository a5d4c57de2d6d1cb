/*
 * Carries out one service command given as a list of words. Tool::Run picks a method by the first
 * word; methods for a named service get their handles from Open, with access rights chosen per
 * command, then make the API call and print the result. A failed API call goes through Failed,
 * which prints it and hands the code back, so it becomes the result of RunScTool. Open can only
 * answer true or false, so it leaves its code in m_error for the caller to return. Boot and the
 * event log work without Open.
 */
#include "ScTool.h"

#include <cstdio>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "EventLog.h"
#include "FormatMessage.h"
#include "LastError.h"
#include "ScHandle.h"
#include "Error.h"
#include "ServiceManager.h"
#include "WideString.h"
#include "WinSvc.h"

namespace qn::sc {
namespace {

constexpr const char* kUsage =
    "usage: tarvel-sc <command> [<service>] [<option>= <value> ...]\n"
    "  query [<service>]     the state of a service, or of every service\n"
    "  queryex <service>     the state with the process id\n"
    "  qc <service>          the configuration\n"
    "  qdescription <service>\n"
    "  create <service> binPath= <path> [type= own|share] [start= auto|demand|disabled]\n"
    "         [error= ignore|normal|severe|critical] [depend= <a>/<b>] [obj= <account>]\n"
    "         [password= <password>|-] [DisplayName= <name>]   (password -: read from standard input)\n"
    "  config <service> <the options of create>\n"
    "  description <service> <text>\n"
    "  delete <service>\n"
    "  start <service> [<argument> ...]\n"
    "  stop <service>\n"
    "  boot                  starts every automatic service, as the computer's start-up does\n"
    "  eventlog [System|Application]\n";

// One row of a table pairing an API constant with the name printed for it; NameOf searches the
// rows.
struct Names {
  DWORD value;
  const char* name;
};
constexpr Names kTypes[] = {{SERVICE_WIN32_OWN_PROCESS, "WIN32_OWN_PROCESS"},
                            {SERVICE_WIN32_SHARE_PROCESS, "WIN32_SHARE_PROCESS"}};
// Boot and system start, which Windows uses for drivers, have no row here.
constexpr Names kStarts[] = {
    {SERVICE_AUTO_START, "AUTO_START"}, {SERVICE_DEMAND_START, "DEMAND_START"}, {SERVICE_DISABLED, "DISABLED"}};
constexpr Names kErrors[] = {{SERVICE_ERROR_IGNORE, "IGNORE"},
                             {SERVICE_ERROR_NORMAL, "NORMAL"},
                             {SERVICE_ERROR_SEVERE, "SEVERE"},
                             {SERVICE_ERROR_CRITICAL, "CRITICAL"}};
constexpr Names kStates[] = {{SERVICE_STOPPED, "STOPPED"},
                             {SERVICE_START_PENDING, "START_PENDING"},
                             {SERVICE_STOP_PENDING, "STOP_PENDING"},
                             {SERVICE_RUNNING, "RUNNING"},
                             {SERVICE_CONTINUE_PENDING, "CONTINUE_PENDING"},
                             {SERVICE_PAUSE_PENDING, "PAUSE_PENDING"},
                             {SERVICE_PAUSED, "PAUSED"}};

// Taking the table by reference lets the compiler deduce N, so rows can be added without changing
// a caller.
template <size_t N>
std::string NameOf(const Names (&names)[N], DWORD value) {
  // The interactive flag is a bit added to the service type and would defeat the comparison: 0x110
  // without 0x100 is 0x10, which matches WIN32_OWN_PROCESS. The constants in the other tables lie
  // below 0x100 and are not affected.
  for (const Names& n : names)
    if (n.value == (value & ~SERVICE_INTERACTIVE_PROCESS)) return n.name;
  return "";
}

// A 32-bit value needs at most 11 characters with the prefix and terminator, so the buffer
// suffices; 1062 becomes 0x426.
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Inserts are ignored because no arguments are passed to fill placeholders such as %1 in a system
// message. If no text is found the length is 0 and the result is empty.
std::string ErrorText(DWORD error) {
  char16_t text[512] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512, nullptr);
  std::string message = ToUtf8(std::u16string(text, length));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

using Handle = qn::ScHandle;

// Serves a single command: RunScTool makes a new one for each call, so m_error never carries over.
// It keeps references to the streams, which must outlive it.
class Tool {
 public:
  Tool(std::istream& in, std::ostream& out, std::ostream& err) : m_in(in), m_out(out), m_err(err) {}

  DWORD Run(const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    const std::string& command = args[0];
    // The forms that need no service name come first, because the count check below would turn
    // them away.
    if (command == "boot") return Boot();
    if (command == "eventlog") return EventLogCommand(args.size() > 1 ? args[1] : "System");
    if (command == "query" && args.size() == 1) return QueryAll();
    if (args.size() < 2) return Usage();
    const std::u16string name = ToUtf16(args[1]);
    // At least two words are present here, so begin() + 2 is at most end(), and the list is empty
    // when nothing follows the name.
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    if (command == "query") return Query(name, false);
    if (command == "queryex") return Query(name, true);
    if (command == "qc") return QueryConfig(name);
    if (command == "qdescription") return QueryDescription(name);
    if (command == "create") return Create(name, rest);
    if (command == "config") return Config(name, rest);
    if (command == "description") return Describe(name, rest);
    if (command == "delete") return Delete(name);
    if (command == "start") return Start(name, rest);
    if (command == "stop") return Stop(name);
    return Usage();
  }

 private:
  DWORD Usage() {
    m_err << kUsage;
    return ERROR_INVALID_PARAMETER;
  }

  // The callers pass GetLastError() as an argument, so the code is captured before the printing
  // here could change it. Returning it lets them report and leave in one statement.
  DWORD Failed(const char* call, DWORD error) {
    m_err << "[SC] " << call << " FAILED " << error << ":\n\n" << ErrorText(error) << "\n";
    // Adds the service layer's own explanation below the system text when it has one.
    if (const std::string detail = ScLastErrorMessage(); !detail.empty()) m_err << detail << "\n";
    return error;
  }

  // Opens the manager and, for a name, the service; false after reporting.
  bool Open(const std::u16string& name, DWORD managerAccess, DWORD serviceAccess, Handle& manager, Handle& service) {
    manager.Reset(OpenSCManagerW(nullptr, nullptr, managerAccess));
    if (!manager) {
      // Set only on failure; callers read it only after a false answer, so an older value is not
      // picked up.
      m_error = Failed("OpenSCManager", GetLastError());
      return false;
    }
    // Without a name only the manager is wanted, as in Create, and `service` is left untouched.
    if (name.empty()) return true;
    service.Reset(OpenServiceW(manager.Get(), name.c_str(), serviceAccess));
    if (!service) {
      m_error = Failed("OpenService", GetLastError());
      return false;
    }
    return true;
  }

  // Shared by Query, which has a full status, and Stop, which has no process id to show.
  void PrintStatus(const std::u16string& name, const SERVICE_STATUS_PROCESS& s, bool withPid) {
    m_out << "\nSERVICE_NAME: " << ToUtf8(name) << "\n";
    // The type is printed in hex without a prefix, so 0x10 shows as 10. std::hex sticks to the
    // stream, so it is reset at once; otherwise the state and exit codes below would come out in
    // hex too.
    m_out << "        TYPE               : " << std::hex << s.dwServiceType << std::dec << "  "
          << NameOf(kTypes, s.dwServiceType) << "\n";
    m_out << "        STATE              : " << s.dwCurrentState << "  " << NameOf(kStates, s.dwCurrentState) << "\n";
    m_out << "                                ("
          << ((s.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? "STOPPABLE" : "NOT_STOPPABLE") << ", "
          << ((s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? "PAUSABLE" : "NOT_PAUSABLE") << ")\n";
    m_out << "        WIN32_EXIT_CODE    : " << s.dwWin32ExitCode << "  (" << Hex(s.dwWin32ExitCode) << ")\n";
    m_out << "        SERVICE_EXIT_CODE  : " << s.dwServiceSpecificExitCode << "  (" << Hex(s.dwServiceSpecificExitCode)
          << ")\n";
    m_out << "        CHECKPOINT         : " << Hex(s.dwCheckPoint) << "\n";
    m_out << "        WAIT_HINT          : " << Hex(s.dwWaitHint) << "\n";
    if (withPid) m_out << "        PID                : " << s.dwProcessId << "\n";
  }

  DWORD Query(const std::u16string& name, bool withPid) {
    // Locals are destroyed in reverse order, so the service handle goes before the manager it was
    // opened from. The other methods keep this order as well.
    Handle manager, service;
    if (!Open(name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS, manager, service)) return m_error;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // The status structure has a fixed size, so one call is enough, unlike the configuration
    // queries below.
    if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed))
      return Failed("QueryServiceStatusEx", GetLastError());
    PrintStatus(name, status, withPid);
    return ERROR_SUCCESS;
  }

  DWORD QueryAll() {
    DWORD result = ERROR_SUCCESS;
    // A service that fails is reported and the listing goes on. With several failures the code of
    // the last one is returned; a later success does not clear it.
    for (const std::u16string& name : ListServices())
      if (const DWORD error = Query(name, false)) result = error;
    return result;
  }

  DWORD QueryConfig(const std::u16string& name) {
    Handle manager, service;
    if (!Open(name, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG, manager, service)) return m_error;
    DWORD needed = 0;
    // The first call has no buffer and is expected to fail; it only fills in `needed`. The size
    // varies because the strings are stored behind the structure.
    QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    // The string pointers in the structure point into `buffer`, which must therefore stay alive
    // and unresized until everything is printed.
    auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
    if (!QueryServiceConfigW(service.Get(), config, needed, &needed))
      return Failed("QueryServiceConfig", GetLastError());
    m_out << "[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: " << ToUtf8(name) << "\n";
    m_out << "        TYPE               : " << std::hex << config->dwServiceType << std::dec << "  "
          << NameOf(kTypes, config->dwServiceType) << "\n";
    m_out << "        START_TYPE         : " << config->dwStartType << "   " << NameOf(kStarts, config->dwStartType)
          << "\n";
    m_out << "        ERROR_CONTROL      : " << config->dwErrorControl << "   "
          << NameOf(kErrors, config->dwErrorControl) << "\n";
    m_out << "        BINARY_PATH_NAME   : " << ToUtf8(config->lpBinaryPathName) << "\n";
    m_out << "        LOAD_ORDER_GROUP   : " << ToUtf8(config->lpLoadOrderGroup) << "\n";
    m_out << "        TAG                : " << config->dwTagId << "\n";
    m_out << "        DISPLAY_NAME       : " << ToUtf8(config->lpDisplayName) << "\n";
    m_out << "        DEPENDENCIES       :";
    // The dependencies are strings laid end to end, closed by an empty one. For "A\0BC\0\0" the
    // pointer moves on by 2, then by 3, and stops at the final null; an empty list prints nothing.
    for (const char16_t* d = config->lpDependencies; *d; d += StrLen(d) + 1) m_out << " " << ToUtf8(d);
    m_out << "\n        SERVICE_START_NAME : " << ToUtf8(config->lpServiceStartName) << "\n";
    return ERROR_SUCCESS;
  }

  DWORD QueryDescription(const std::u16string& name) {
    Handle manager, service;
    if (!Open(name, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG, manager, service)) return m_error;
    DWORD needed = 0;
    // Asks for the size first, as in QueryConfig.
    QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (!QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed, &needed))
      return Failed("QueryServiceConfig2", GetLastError());
    // A service without a description can have a null pointer here, which is tested before the
    // conversion.
    const auto* description = reinterpret_cast<LPSERVICE_DESCRIPTIONW>(buffer.data());
    m_out << "[SC] QueryServiceConfig2 SUCCESS\n\nSERVICE_NAME: " << ToUtf8(name)
          << "\nDESCRIPTION:  " << (description->lpDescription ? ToUtf8(description->lpDescription) : "") << "\n";
    return ERROR_SUCCESS;
  }

  // The "name= value" options of create and config.
  struct Options {
    // SERVICE_NO_CHANGE marks an option that was not given: Config passes it on as it is, while
    // Create replaces it with a default.
    DWORD type = SERVICE_NO_CHANGE, start = SERVICE_NO_CHANGE, error = SERVICE_NO_CHANGE;
    // An unset value differs from an empty one: Text turns the first into a null pointer and the
    // second into a pointer to an empty string.
    std::optional<std::u16string> binPath, dependencies, account, password, displayName;
  };

  // Reads the words in pairs, and a repeated option overwrites the earlier one. On false a message
  // has been printed and `options` may be partly filled, so callers must not use it.
  bool ParseOptions(const std::vector<std::string>& args, Options& options) {
    for (size_t i = 0; i < args.size(); i += 2) {
      // The equals sign belongs to the option word and the value is a word of its own: "start=
      // auto" is accepted, "start=auto" is not.
      if (i + 1 >= args.size() || args[i].empty() || args[i].back() != '=') {
        m_err << "tarvel-sc: options come as \"<option>= <value>\"\n";
        return false;
      }
      std::string key = args[i].substr(0, args[i].size() - 1);
      // Only the option name is lowercased, so "binPath=" and "BINPATH=" are the same, while
      // values such as "auto" must be in lower case.
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string& value = args[i + 1];
      const std::map<std::string, DWORD> values = {
          {"own", SERVICE_WIN32_OWN_PROCESS},  {"share", SERVICE_WIN32_SHARE_PROCESS},
          {"auto", SERVICE_AUTO_START},        {"demand", SERVICE_DEMAND_START},
          {"disabled", SERVICE_DISABLED},      {"ignore", SERVICE_ERROR_IGNORE},
          {"normal", SERVICE_ERROR_NORMAL},    {"severe", SERVICE_ERROR_SEVERE},
          {"critical", SERVICE_ERROR_CRITICAL}};
      // Looked up for every option but used only by type, start and error; a path or account that
      // is not in the table is no error.
      const auto named = values.find(value);
      if (key == "binpath") {
        options.binPath = ToUtf16(value);
      } else if (key == "depend") {
        std::u16string list;
        // Splits at slashes and drops empty pieces. For "EX1/EX2" the first slash is at 3, giving
        // "EX1"; the search from 4 finds none, so `end` becomes 7, giving "EX2", and start = 8
        // ends the loop.
        for (size_t start = 0; start <= value.size();) {
          const size_t end = std::min(value.find('/', start), value.size());
          if (end > start) list += ToUtf16(value.substr(start, end - start)) + u'\0';
          start = end + 1;
        }
        // Each name already carries its null; this one closes the list, so "a/b" is stored as
        // "a\0b\0\0".
        options.dependencies = list + u'\0';
      } else if (key == "obj") {
        options.account = ToUtf16(value);
      } else if (key == "password") {
        std::string line = value;
        // With "-" one line is taken from the input, without its line break, which keeps the
        // password out of the command line.
        if (value == "-") std::getline(m_in, line);
        options.password = ToUtf16(line);
      } else if (key == "displayname") {
        options.displayName = ToUtf16(value);
      } else if ((key == "type" || key == "start" || key == "error") && named != values.end()) {
        (key == "type" ? options.type : key == "start" ? options.start : options.error) = named->second;
      } else {
        m_err << "tarvel-sc: unknown option or value: " << args[i] << " " << value << "\n";
        return false;
      }
    }
    return true;
  }

  // The pointer belongs to the optional's string, so the Options object must outlive the API call.
  // Nulls inside the string, as in the dependency list, remain in the memory behind it.
  static LPCWSTR Text(const std::optional<std::u16string>& value) { return value ? value->c_str() : nullptr; }

  DWORD Create(const std::u16string& name, const std::vector<std::string>& args) {
    Options options;
    // Options are checked before anything is opened, so a bad command line never reaches the
    // service manager. A path is the one option a new service cannot do without.
    if (!ParseOptions(args, options) || !options.binPath) return Usage();
    Handle manager, none;
    if (!Open(u"", SC_MANAGER_CREATE_SERVICE, 0, manager, none)) return m_error;
    // An option left out becomes own process, demand start and normal error control. The null
    // pointers after the path mean no load order group and no tag.
    Handle service(CreateServiceW(manager.Get(), name.c_str(), Text(options.displayName), SERVICE_ALL_ACCESS,
                                  options.type == SERVICE_NO_CHANGE ? SERVICE_WIN32_OWN_PROCESS : options.type,
                                  options.start == SERVICE_NO_CHANGE ? SERVICE_DEMAND_START : options.start,
                                  options.error == SERVICE_NO_CHANGE ? SERVICE_ERROR_NORMAL : options.error,
                                  options.binPath->c_str(), nullptr, nullptr, Text(options.dependencies),
                                  Text(options.account), Text(options.password)));
    if (!service) return Failed("CreateService", GetLastError());
    m_out << "[SC] CreateService SUCCESS\n";
    return ERROR_SUCCESS;
  }

  DWORD Config(const std::u16string& name, const std::vector<std::string>& args) {
    Options options;
    if (!ParseOptions(args, options)) return Usage();
    Handle manager, service;
    if (!Open(name, SC_MANAGER_CONNECT, SERVICE_CHANGE_CONFIG, manager, service)) return m_error;
    // Options not given arrive as SERVICE_NO_CHANGE or null, both of which tell the call to keep
    // the present setting; "start= disabled" alone changes nothing but the start type.
    if (!ChangeServiceConfigW(service.Get(), options.type, options.start, options.error, Text(options.binPath), nullptr,
                              nullptr, Text(options.dependencies), Text(options.account), Text(options.password),
                              Text(options.displayName)))
      return Failed("ChangeServiceConfig", GetLastError());
    m_out << "[SC] ChangeServiceConfig SUCCESS\n";
    return ERROR_SUCCESS;
  }

  DWORD Describe(const std::u16string& name, const std::vector<std::string>& args) {
    Handle manager, service;
    if (!Open(name, SC_MANAGER_CONNECT, SERVICE_CHANGE_CONFIG, manager, service)) return m_error;
    std::u16string text;
    // Joins the words with single spaces, so a description need not be quoted.
    for (const std::string& word : args) text += (text.empty() ? u"" : u" ") + ToUtf16(word);
    // lpDescription is a pointer to writable text, hence data() on a non-const string. Without any
    // words it points to an empty string and is not null.
    SERVICE_DESCRIPTIONW description{text.data()};
    if (!ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description))
      return Failed("ChangeServiceConfig2", GetLastError());
    m_out << "[SC] ChangeServiceConfig2 SUCCESS\n";
    return ERROR_SUCCESS;
  }

  DWORD Delete(const std::u16string& name) {
    Handle manager, service;
    if (!Open(name, SC_MANAGER_CONNECT, DELETE, manager, service)) return m_error;
    if (!DeleteService(service.Get())) return Failed("DeleteService", GetLastError());
    m_out << "[SC] DeleteService SUCCESS\n";
    return ERROR_SUCCESS;
  }

  DWORD Start(const std::u16string& name, const std::vector<std::string>& args) {
    Handle manager, service;
    if (!Open(name, SC_MANAGER_CONNECT, SERVICE_START | SERVICE_QUERY_STATUS, manager, service)) return m_error;
    // Owns the converted strings; `argv` only points into them.
    std::vector<std::u16string> arguments;
    for (const std::string& arg : args) arguments.push_back(ToUtf16(arg));
    std::vector<LPCWSTR> argv;
    // The pointers are collected in a second loop, once `arguments` has its final size. Growing
    // the vector moves its strings, and a pointer taken earlier to a short one could be left
    // dangling.
    for (const std::u16string& arg : arguments) argv.push_back(arg.c_str());
    if (!StartServiceW(service.Get(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data()))
      return Failed("StartService", GetLastError());
    // Opens the service again to show its state and process id. Nothing waits for the start to
    // finish, so START_PENDING is a normal answer, and the exit code is that of this query.
    return Query(name, true);
  }

  DWORD Stop(const std::u16string& name) {
    Handle manager, service;
    if (!Open(name, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS, manager, service)) return m_error;
    SERVICE_STATUS status{};
    // This asks the service to stop and does not wait for it, so the status printed may still be
    // STOP_PENDING.
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) return Failed("ControlService", GetLastError());
    // ControlService fills the shorter structure, so its fields are copied in declaration order.
    // The two zeros stand for the process id and the service flags, which it does not supply.
    SERVICE_STATUS_PROCESS shown{status.dwServiceType,
                                 status.dwCurrentState,
                                 status.dwControlsAccepted,
                                 status.dwWin32ExitCode,
                                 status.dwServiceSpecificExitCode,
                                 status.dwCheckPoint,
                                 status.dwWaitHint,
                                 0,
                                 0};
    PrintStatus(name, shown, false);
    return ERROR_SUCCESS;
  }

  DWORD Boot() {
    DWORD result = ERROR_SUCCESS;
    // A service that could not be started does not end the loop; it gets its own line with the
    // error text, and the last failure becomes the exit code.
    for (const ServiceStartResult& started : BootServices()) {
      m_out << ToUtf8(started.service) << ": "
            << (started.error == ERROR_SUCCESS ? std::string("started") : ErrorText(started.error)) << "\n";
      if (started.error != ERROR_SUCCESS) result = started.error;
    }
    return result;
  }

  DWORD EventLogCommand(const std::string& log) {
    // The comparison is exact, so "system" gets the usage text.
    if (log != "System" && log != "Application") return Usage();
    // Event log errors arrive as exceptions, not through GetLastError, so they are caught here and
    // turned into a Win32 code like the result of the other commands.
    try {
      for (const EventLogRecord& record : ReadEventLog(ToUtf16(log)))
        m_out << record.timeUtc << "  " << ToUtf8(EventTypeName(record.type)) << "  " << ToUtf8(record.source) << "  "
              << record.eventId << "  " << ToUtf8(RenderEventMessage(record)) << "\n";
    } catch (const Error& e) {
      m_err << "tarvel-sc: " << e.what() << "\n";
      return qn::Win32CodeOf(e.Result());
    }
    return ERROR_SUCCESS;
  }

  std::istream& m_in;
  std::ostream& m_out;
  std::ostream& m_err;
  // The code of the last failed Open, meaningful only right after it returned false.
  DWORD m_error = ERROR_SUCCESS;
};

}  // namespace

DWORD RunScTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  return Tool(in, out, err).Run(args);
}

}  // namespace qn::sc
