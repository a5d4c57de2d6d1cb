/*
 * Runs the tarvel-admin command line: the first argument picks a handler, which checks the rest,
 * opens the organisation database, the directory or both, and hands the work to the builder,
 * importer, generator or report classes. Handlers check their arguments before they open anything,
 * so a mistyped command ends with the usage text and changes nothing. Exceptions from the layers
 * below are caught in one place, Run, and become a single line on the error stream. The exit
 * status is 0 for success, 1 for a failed operation and 2 for a usage error. Passwords come from
 * an option, a terminal or piped input, and the converted copy is overwritten after use.
 */
#include "AdminTool.h"

#include <termios.h>

#include <algorithm>
#include <charconv>
#include <istream>
#include <map>
#include <ostream>
#include <set>

#include "AdminError.h"
#include "Directory.h"
#include "DirectoryError.h"
#include "EmlImporter.h"
#include "MapiCode.h"
#include "OrgDatabase.h"
#include "OrganisationBuilder.h"
#include "SampleGenerator.h"
#include "StoreReport.h"
#include "StoreText.h"

namespace qn::store::admin {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  tarvel-admin create-org <organisation> <administrative group> <server> [<server> ...]\n"
    "  tarvel-admin add-mailbox <server> <display name> <account> [<e-mail>] [--profile <name>]\n"
    "               [--password <password>]\n"
    "  tarvel-admin add-account <account> [<display name>] [<e-mail>] [--password <password>]\n"
    "  tarvel-admin unix-user <account> [<login>]\n"
    "  tarvel-admin import-eml <mailbox> <folder> <directory>\n"
    "  tarvel-admin generate-sample <server> [--mailboxes <n>] [--messages <n>] [--seed <n>]\n"
    "               [--max-age-days <n>] [--public-items <n>] [--prefix <account prefix>]\n"
    "  tarvel-admin default-org [--messages <n>] [--seed <n>]\n"
    "  tarvel-admin list\n"
    "  tarvel-admin sizes\n"
    "A new account's password is read from the first line of standard input unless --password\n"
    "gives it. <mailbox> is an account, e-mail address or display name; <folder> a path below\n"
    "the mailbox's root such as Inbox or Inbox/Projects. unix-user ties the account to the Unix\n"
    "user <login>, whose processes then call the service as that account; without <login> it\n"
    "unties it. The machine root is $TARVEL_ROOT.\n";

// The positional arguments and the --name value options of a command.
struct CommandLine {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  // Null means the option was not given, which differs from an empty value; GenerateSample relies
  // on this to refuse an empty prefix. The pointer leads into the map, so it is good only while
  // the CommandLine lives.
  const std::string* Option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
};

// Splits the words after the command name into positional arguments and options, accepting only
// names in the allowed set, each at most once. On false, problem holds the message for Usage and
// line may be partly filled.
bool Parse(const std::vector<std::string>& args, const std::set<std::string>& allowed, CommandLine& line,
           std::string& problem) {
  // Index 0 holds the command name.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A bare "--" and words with a single dash, such as "-x", fail this test and count as
    // positional.
    if (a.size() > 2 && a.starts_with("--")) {
      std::string name = a.substr(2);
      if (!allowed.count(name) || line.options.count(name) || i + 1 >= args.size()) {
        problem = "invalid, repeated or incomplete option \"" + a + "\"";
        return false;
      }
      // An option takes the next word whatever it looks like, so a password may itself begin with
      // "--". With "--seed 7" at indexes 1 and 2, the value is read at 2 and the loop goes on at
      // 3.
      line.options[name] = args[++i];
    } else {
      line.positional.push_back(a);
    }
  }
  return true;
}

// An absent option succeeds and leaves value alone, so the caller's initial value acts as the
// default. The bounds are inclusive, and value is written only after every check has passed.
bool Number(const std::string* text, long long low, long long high, long long& value, std::string& problem,
            const char* name) {
  if (!text) return true;
  long long v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // from_chars stops at the first character it cannot use, so "12x" yields 12 and is caught by
  // comparing end. The error code covers empty text, text without a leading number and numbers too
  // big for long long.
  if (ec != std::errc() || end != text->data() + text->size() || v < low || v > high) {
    problem = std::string("--") + name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  value = v;
  return true;
}

std::u16string Wide(const std::string& text) { return Utf8ToUtf16(text); }
std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

void Wipe(std::u16string& secret) {
  // clear() only resets the length and would leave the characters in the buffer, so they are
  // overwritten first.
  std::fill(secret.begin(), secret.end(), u'\0');
  secret.clear();
}

// Turns a terminal's echo off for its lifetime, so that a password typed
// there is not shown.
class EchoOff {
 public:
  explicit EchoOff(int terminal) : m_terminal(terminal) {
    // Stays false for a negative descriptor or one that is not a terminal; the destructor then has
    // no settings to restore and does nothing.
    m_saved = terminal >= 0 && tcgetattr(terminal, &m_before) == 0;
    if (!m_saved) return;
    termios quiet = m_before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops input typed but not yet read, so keys pressed before the prompt do not
    // end up in the password.
    tcsetattr(terminal, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (m_saved) tcsetattr(m_terminal, TCSANOW, &m_before);
  }
  // A copy would restore the terminal a second time from its own destructor, possibly while echo
  // should still be off.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int m_terminal;
  termios m_before{};
  bool m_saved = false;
};

// Why a second sample fails where the first worked, and what to do.
std::string SamplesTaken(const SampleOptions& options) {
  // With the prefix "demo" for both names this reads: demo001, demo002 ... ("demo 001" ...).
  return "sample mailboxes are named " + Narrow(options.accountPrefix) + "001, " + Narrow(options.accountPrefix) +
         "002 ... (\"" + Narrow(options.displayPrefix) +
         " 001\" ...): give another --prefix to add more beside the ones there";
}

}  // namespace

// Returns the exit status, so that a handler can report a bad command line with a single return
// statement. An empty problem prints the usage text alone.
int AdminTool::Usage(const std::string& problem) {
  if (!problem.empty()) m_err << "tarvel-admin: " << problem << "\n";
  m_err << kUsage;
  return 2;
}

// An option value wins over any input, and the prompt appears only when m_terminal is a usable
// descriptor. At the end of the input the result is an empty string, not an error. The caller has
// to wipe what it gets.
std::u16string AdminTool::Password(const std::string* given, const std::string& account) {
  if (given) return Wide(*given);
  std::string line;
  if (m_terminal >= 0) {
    // Echo must be off before the prompt appears, and it comes back when this block ends, after
    // the line has been read.
    EchoOff quiet(m_terminal);
    m_err << "Password for the new account " << account << ": " << std::flush;
    std::getline(m_in, line);
    m_err << "\n";  // the Enter that was not shown
  } else {
    std::getline(m_in, line);
  }
  // Piped text with CRLF line ends leaves a carriage return that getline does not strip; it would
  // become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::u16string password = Wide(line);
  std::fill(line.begin(), line.end(), '\0');
  return password;
}

// Handlers return their own status; only an exception reaches the final return of 1.
int AdminTool::Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command given");
  const std::string& command = args[0];
  try {
    if (command == "create-org") return CreateOrg(args);
    if (command == "add-mailbox") return AddMailbox(args);
    if (command == "add-account") return AddAccount(args);
    if (command == "unix-user") return UnixUser(args);
    if (command == "import-eml") return ImportEml(args);
    if (command == "generate-sample") return GenerateSample(args);
    if (command == "default-org") return DefaultOrg(args);
    if (command == "list") return List(args);
    if (command == "sizes") return Sizes(args);
    // Help that was asked for goes to the output stream with status 0, whereas Usage writes the
    // same text to the error stream and returns 2.
    if (command == "help" || command == "--help" || command == "-h") {
      m_out << kUsage;
      return 0;
    }
    return Usage("unknown command \"" + command + "\"");
  } catch (const qn::Error& e) {
    m_err << "tarvel-admin: " << e.Describe() << "\n";
  } catch (const std::exception& e) {
    m_err << "tarvel-admin: " << e.what() << "\n";
  }
  return 1;
}

int AdminTool::CreateOrg(const std::vector<std::string>& args) {
  CommandLine line;
  std::string problem;
  if (!Parse(args, {}, line, problem)) return Usage(problem);
  // Two names plus one server make the minimum of three; everything from the third word on is a
  // server.
  if (line.positional.size() < 3) return Usage("create-org needs an organisation, a group and at least one server");
  std::vector<std::u16string> servers;
  for (size_t i = 2; i < line.positional.size(); ++i) servers.push_back(Wide(line.positional[i]));
  auto db = OrgDatabase::Create(OrgDatabase::DefaultPath());
  Directory directory = Directory::Open();
  OrganisationBuilder builder(db, directory);
  builder.CreateOrganisation(Wide(line.positional[0]), Wide(line.positional[1]), servers);
  m_out << "Created organisation " << line.positional[0] << " with " << servers.size() << " server(s).\n";
  return 0;
}

int AdminTool::AddMailbox(const std::vector<std::string>& args) {
  CommandLine line;
  std::string problem;
  if (!Parse(args, {"profile", "password"}, line, problem)) return Usage(problem);
  if (line.positional.size() < 3 || line.positional.size() > 4)
    return Usage("add-mailbox needs a server, a display name, an account and optionally an e-mail address");
  auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
  Directory directory = Directory::Open();
  OrganisationBuilder builder(db, directory);
  // The e-mail address and the profile are passed on as empty strings when they were not given.
  MailboxSpec spec{Wide(line.positional[0]), Wide(line.positional[1]), Wide(line.positional[2]),
                   line.positional.size() > 3 ? Wide(line.positional[3]) : u"",
                   line.Option("profile") ? Wide(*line.Option("profile")) : u""};
  builder.FindServer(spec.server);  // before a password is asked for
  std::u16string password;
  // Only an account the directory does not know yet needs a password. For an existing one nothing
  // is read, the password stays empty and a --password option has no effect.
  if (!directory.FindBySamAccountName(spec.account)) password = Password(line.Option("password"), line.positional[2]);
  try {
    // The failing path must wipe the password too, hence the handler that catches everything and
    // rethrows unchanged.
    builder.AddMailbox(spec, password);
  } catch (...) {
    Wipe(password);
    throw;
  }
  Wipe(password);
  m_out << "Added mailbox " << line.positional[1] << " (" << line.positional[2] << ") on " << line.positional[0]
        << ".\n";
  return 0;
}

int AdminTool::AddAccount(const std::vector<std::string>& args) {
  CommandLine line;
  std::string problem;
  if (!Parse(args, {"password"}, line, problem)) return Usage(problem);
  if (line.positional.empty() || line.positional.size() > 3)
    return Usage("add-account needs an account and optionally a display name and an e-mail address");
  Directory directory = Directory::Open();
  auto db = OrgDatabase::Create(OrgDatabase::DefaultPath());
  OrganisationBuilder builder(db, directory);
  std::u16string password = Password(line.Option("password"), line.positional[0]);
  DirectoryAccount account;
  try {
    // The result is assigned to a variable declared outside the try block, because the message
    // below needs it after the password has been wiped.
    account = builder.AddAccount(Wide(line.positional[0]), line.positional.size() > 1 ? Wide(line.positional[1]) : u"",
                                 line.positional.size() > 2 ? Wide(line.positional[2]) : u"", password);
  } catch (...) {
    Wipe(password);
    throw;
  }
  Wipe(password);
  m_out << "Added account " << Narrow(directory.Domain().netbiosName) << "\\" << Narrow(account.samAccountName) << " ("
        << Narrow(account.userPrincipalName) << ").\n";
  return 0;
}

int AdminTool::UnixUser(const std::vector<std::string>& args) {
  // The arguments are counted with the command name, so 2 means an account alone and 3 an account
  // with a login. There are no options here, and words are taken as they stand.
  if (args.size() < 2 || args.size() > 3) return Usage("unix-user needs an account and optionally a Unix login name");
  Directory directory = Directory::Open();
  const std::optional<DirectoryAccount> account = directory.FindByLogonName(Wide(args[1]));
  if (!account) throw DirectoryError(ERROR_NO_SUCH_USER, "there is no account " + args[1]);
  // Built from the account that was found, so the message shows its stored name and domain even if
  // the user typed another form of the logon name.
  const std::string name = Narrow(directory.Domain().netbiosName) + "\\" + Narrow(account->samAccountName);
  if (args.size() == 2) {
    // An empty Unix name removes the tie.
    directory.SetUnixUser(account->samAccountName, u"");
    m_out << "Account " << name << " is tied to no Unix user.\n";
    return 0;
  }
  directory.SetUnixUser(account->samAccountName, Wide(args[2]));
  m_out << "Account " << name << " is the Unix user " << args[2] << ".\n";
  return 0;
}

int AdminTool::ImportEml(const std::vector<std::string>& args) {
  CommandLine line;
  std::string problem;
  if (!Parse(args, {}, line, problem)) return Usage(problem);
  if (line.positional.size() != 3) return Usage("import-eml needs a mailbox, a folder and a directory");
  auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
  Directory directory = Directory::Open();
  OrganisationBuilder builder(db, directory);
  // Mailbox and folder are resolved before any file is read; each lookup can come back empty and
  // gets its own message.
  auto mailbox = builder.FindMailbox(Wide(line.positional[0]));
  if (!mailbox) throw AdminError(MAPI_E_NOT_FOUND, "there is no mailbox " + line.positional[0]);
  auto folder = builder.FindFolder(mailbox->id, Wide(line.positional[1]));
  if (!folder)
    throw AdminError(MAPI_E_NOT_FOUND,
                     "mailbox " + Narrow(mailbox->displayName) + " has no folder " + line.positional[1]);
  EmlImporter importer(db);
  EmlImportResult result = importer.ImportDirectory(folder->id, line.positional[2]);
  for (const auto& [file, why] : result.failures) m_err << "tarvel-admin: " << file.string() << ": " << why << "\n";
  m_out << "Imported " << result.messageIds.size() << " message(s) into " << Narrow(mailbox->displayName) << "/"
        << Narrow(folder->displayName) << ".\n";
  // Files that failed do not undo the others: with 10 files of which one cannot be parsed, 9
  // messages are stored, one line goes to the error stream and the status is 1.
  return result.failures.empty() ? 0 : 1;
}

int AdminTool::GenerateSample(const std::vector<std::string>& args) {
  CommandLine line;
  std::string problem;
  if (!Parse(args, {"mailboxes", "messages", "seed", "max-age-days", "public-items", "prefix"}, line, problem))
    return Usage(problem);
  if (line.positional.size() != 1) return Usage("generate-sample needs the server to put the mailboxes on");
  // These are the defaults that Number leaves in place for options not given.
  long long mailboxes = 3, messages = 200, seed = 1, maxAge = 1095, publicItems = 60;
  // The upper limits for counts and days keep the casts to int below lossless. The seed's limit is
  // the largest long long, the type it is parsed into. The first option that fails ends the chain,
  // so problem describes that one.
  if (!Number(line.Option("mailboxes"), 0, 10'000, mailboxes, problem, "mailboxes") ||
      !Number(line.Option("messages"), 0, 1'000'000, messages, problem, "messages") ||
      !Number(line.Option("seed"), 0, 0x7FFFFFFFFFFFFFFF, seed, problem, "seed") ||
      !Number(line.Option("max-age-days"), 1, 36'500, maxAge, problem, "max-age-days") ||
      !Number(line.Option("public-items"), 0, 1'000'000, publicItems, problem, "public-items"))
    return Usage(problem);
  SampleOptions options;
  options.mailboxes = static_cast<int>(mailboxes);
  options.messagesPerMailbox = static_cast<int>(messages);
  options.seed = static_cast<uint64_t>(seed);
  options.maxAgeDays = static_cast<int>(maxAge);
  options.publicItems = static_cast<int>(publicItems);
  // One option sets both prefixes, so account names and display names stay recognisable as one
  // batch.
  if (const std::string* prefix = line.Option("prefix")) {
    if (prefix->empty()) return Usage("--prefix cannot be empty");
    options.accountPrefix = Wide(*prefix);
    options.displayPrefix = Wide(*prefix);
  }
  auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
  Directory directory = Directory::Open();
  OrganisationBuilder builder(db, directory);
  SampleGenerator generator(db, options);
  SampleSummary summary;
  try {
    summary = generator.Generate(builder, Wide(line.positional[0]));
  } catch (const AdminError& e) {
    // Only a clash with existing names gets the hint about --prefix. The clash can surface as
    // either of two exception types, hence two handlers; other errors are rethrown as they were.
    if (e.Result() != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) throw;
    throw AdminError(e.Result(), std::string(e.what()) + "; " + SamplesTaken(options));
  } catch (const DirectoryError& e) {
    if (e.Code() != ERROR_USER_EXISTS) throw;
    throw DirectoryError(e.Code(), std::string(e.what()) + "; " + SamplesTaken(options));
  }
  m_out << "Generated " << summary.mailboxIds.size() << " mailbox(es) and " << summary.messages << " item(s) with "
        << summary.attachments << " attachment(s) on " << line.positional[0] << ".\n";
  return 0;
}

int AdminTool::DefaultOrg(const std::vector<std::string>& args) {
  CommandLine line;
  std::string problem;
  if (!Parse(args, {"messages", "seed"}, line, problem)) return Usage(problem);
  if (!line.positional.empty()) return Usage("default-org takes no arguments");
  // Number overwrites these defaults only when the options are present.
  long long messages = 150, seed = 2026;
  if (!Number(line.Option("messages"), 0, 1'000'000, messages, problem, "messages") ||
      !Number(line.Option("seed"), 0, 0x7FFFFFFFFFFFFFFF, seed, problem, "seed"))
    return Usage(problem);

  auto db = OrgDatabase::Create(OrgDatabase::DefaultPath());
  Directory directory = Directory::Open();
  SampleSummary summary =
      SampleGenerator::MakeDefaultOrganisation(db, directory, static_cast<int>(messages), static_cast<uint64_t>(seed));
  m_out << "Created the default organisation on " << Narrow(directory.Domain().computerName) << ": "
        << summary.mailboxIds.size() << " mailboxes, " << summary.messages << " item(s) with " << summary.attachments
        << " attachment(s).\n";
  return 0;
}

int AdminTool::List(const std::vector<std::string>& args) {
  // Neither this command nor sizes takes options, so counting the words is enough and Parse is not
  // used.
  if (args.size() != 1) return Usage("list takes no arguments");
  auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
  m_out << StoreReport::FormatList(StoreReport(db).Collect());
  return 0;
}

int AdminTool::Sizes(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("sizes takes no arguments");
  auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
  // The on-disk figure is taken from the database's own list of files and printed below the sizes
  // counted from the messages.
  m_out << StoreReport::FormatSizes(StoreReport(db).Collect())
        << StoreReport::FormatFileBytes(StoreReport::FileBytes(db->Files()));
  return 0;
}

}  // namespace qn::store::admin
