/*
 * Turns NAME=VALUE arguments into property calls on the service's control, and reads the same
 * properties back as text. Entries holds one row per option, with closures that check, set and get
 * it; an assignment keeps only the row's index and its text. The constructor checks the whole
 * command line, then reads a password from the input, and only after that can Apply reach the
 * service. The property calls walk from the control to their options object through the Open
 * overload for that object's type. Bad text raises std::invalid_argument, while a failed COM call
 * raises a CtlFailure.
 */
#include "OptionTable.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <functional>
#include <istream>
#include <stdexcept>

#include "CtlFailure.h"
#include "OptionRange.h"
#include "WideString.h"

namespace qn::ctl {

namespace {

// The longest text the saved configuration loads back, without its null: a
// longer one would be saved and then read as absent.
constexpr size_t kMaxTextChars = 2047;

// The value that makes the mailer's password come from standard input.
constexpr char kFromInput[] = "-";

// The options objects, each read anew from the control.
void Open(ITarvelControl* control, CComPtr<ITarvelControl>& same) { same = control; }
// Each overload raises its own CtlFailure when a link of the chain fails, so the message names the
// object that could not be reached and not the option being set or read.
void Open(ITarvelControl* control, CComPtr<ITVAttachmentProcessor>& processor) {
  Step(control->get_AttachmentProcessor(&processor), "reading the attachment processor");
}
void Open(ITarvelControl* control, CComPtr<ITVAttachmentProcessorOptions>& options) {
  CComPtr<ITVAttachmentProcessor> processor;
  Open(control, processor);
  Step(processor->get_Options(&options), "reading the attachment options");
}
void Open(ITarvelControl* control, CComPtr<ITVBestPractisesOptions>& options) {
  CComPtr<ITVBestPractises> practises;
  Step(control->get_BestPractises(&practises), "reading the housekeeping processor");
  Step(practises->get_Options(&options), "reading the housekeeping options");
}
// The retention periods hang below the housekeeping options, so this reuses the overload above for
// the first links and adds one more.
void Open(ITarvelControl* control, CComPtr<ITVRetentionPeriods>& periods) {
  CComPtr<ITVBestPractisesOptions> options;
  Open(control, options);
  Step(options->get_RetentionPeriods(&periods), "reading the retention periods");
}
void Open(ITarvelControl* control, CComPtr<ITVLoggingOptions>& options) {
  CComPtr<ITVLogging> logging;
  Step(control->get_Logging(&logging), "reading the logging object");
  Step(logging->get_Options(&options), "reading the logging options");
}
void Open(ITarvelControl* control, CComPtr<ITVMailerOptions>& options) {
  CComPtr<ITVLogging> logging;
  Step(control->get_Logging(&logging), "reading the logging object");
  CComPtr<ITVMailer> mailer;
  Step(logging->get_Mailer(&mailer), "reading the mailer");
  Step(mailer->get_Options(&options), "reading the mailer options");
}

// The type of `options` picks the Open overload, so a new options interface needs an overload of
// its own, declared above this template. Callers use the returned pointer as a temporary: it holds
// its reference until the end of the full expression, which covers the property call made through
// `.p`.
template <class Options>
CComPtr<Options> Opened(ITarvelControl* control) {
  CComPtr<Options> options;
  Open(control, options);
  return options;
}

// One option: what it takes (for the usage text and the refusal), the check
// of a value, and how it is set and read.
struct Entry {
  std::string name;
  // Has to read well in two places: after "is not" in the refusal, and after "NAME=" in the usage
  // text.
  std::string takes;
  // Raises std::invalid_argument for a bad value and touches no COM object, so it can run before
  // there is any control.
  std::function<void(const std::string&)> check;
  // Answers the property's HRESULT instead of raising it, so that Apply can name the option in the
  // failure.
  std::function<HRESULT(ITarvelControl*, const std::string&)> set;
  std::function<std::string(ITarvelControl*)> get;
  bool secret = false;  // its value comes from standard input
};

// Gives, for example, `Mailer.UseSSL: "maybe" is not on or off`. Being noreturn, it lets the
// parsers carry on below the call as if the value were good.
[[noreturn]] void Refuse(const std::string& name, const std::string& value, const std::string& takes) {
  throw std::invalid_argument(name + ": \"" + value + "\" is not " + takes);
}

// The choices of a value that is one of a few words, in the order of their
// numbers.
struct Choice {
  const char* word;
  LONG number;
};

// `found` is needed because 0 is also a real answer: "off" yields VARIANT_FALSE, which is 0, just
// as an unknown word does. Case is ignored, and the first matching word wins.
LONG ParseChoice(const std::string& value, std::initializer_list<Choice> choices, bool& found) {
  for (const Choice& choice : choices)
    if (strcasecmp(value.c_str(), choice.word) == 0) return found = true, choice.number;
  found = false;
  return 0;
}

// VARIANT_TRUE is -1, not 1, so the word "1" has to be mapped here and must not be passed on as a
// number.
constexpr std::initializer_list<Choice> kOnOff = {
    {"on", VARIANT_TRUE},  {"off", VARIANT_FALSE}, {"true", VARIANT_TRUE}, {"false", VARIANT_FALSE},
    {"yes", VARIANT_TRUE}, {"no", VARIANT_FALSE},  {"1", VARIANT_TRUE},    {"0", VARIANT_FALSE}};

// Builds the row of an on/off property from its getter and setter. The check and the setter share
// one parser, so a value that passed the check converts the same way when it is applied.
template <class Options>
Entry Bool(const char* name, HRESULT (STDMETHODCALLTYPE Options::*get)(VARIANT_BOOL*),
           HRESULT (STDMETHODCALLTYPE Options::*put)(VARIANT_BOOL)) {
  const std::string takes = "on or off";
  const auto parse = [name = std::string(name), takes](const std::string& value) {
    bool found = false;
    const LONG parsed = ParseChoice(value, kOnOff, found);
    if (!found) Refuse(name, value, takes);
    return static_cast<VARIANT_BOOL>(parsed);
  };
  return {name, takes, [parse](const std::string& value) { parse(value); },
          [parse, put](ITarvelControl* control, const std::string& value) {
            return (Opened<Options>(control).p->*put)(parse(value));
          },
          [name = std::string(name), get](ITarvelControl* control) {
            VARIANT_BOOL value = VARIANT_FALSE;
            Step((Opened<Options>(control).p->*get)(&value), "reading " + name);
            // Compares with both defined values instead of testing for non-zero, so a property
            // that holds 1 is shown as "1 (neither on nor off)" and not as "on".
            if (value == VARIANT_TRUE) return std::string("on");
            if (value == VARIANT_FALSE) return std::string("off");
            return std::to_string(value) + " (neither on nor off)";
          }};
}

// A number of the property's own type, within the range of its option.
// Digits only, as the configuration program's number fields take them: a
// blank or a sign is refused wherever it stands.
template <class Options, class T>
Entry Number(const char* name, HRESULT (STDMETHODCALLTYPE Options::*get)(T*),
             HRESULT (STDMETHODCALLTYPE Options::*put)(T), qn::service::OptionRange range) {
  const std::string takes =
      "a whole number from " + std::to_string(range.low) + " to " + std::to_string(range.high) + " (digits only)";
  const auto parse = [name = std::string(name), takes, range](const std::string& value) {
    long long number = 0;
    const char* const end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    // from_chars takes a leading minus for a signed type, hence the digit test on the first
    // character. `stop != end` refuses trailing text: "30d" stops at the "d". Too many digits for
    // a long long set `error`, so the range is tested only on a number that was really read.
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || error != std::errc() || stop != end ||
        !range.Holds(number))
      Refuse(name, value, takes);
    // The cast does not check anything, so the range given in an option's row must lie within T;
    // otherwise an accepted number could change its value here.
    return static_cast<T>(number);
  };
  return {name, takes, [parse](const std::string& value) { parse(value); },
          [parse, put](ITarvelControl* control, const std::string& value) {
            return (Opened<Options>(control).p->*put)(parse(value));
          },
          [name = std::string(name), get](ITarvelControl* control) {
            T value{};
            Step((Opened<Options>(control).p->*get)(&value), "reading " + name);
            // Widened first, so that even a T of a character type prints as a number.
            return std::to_string(static_cast<long long>(value));
          }};
}

// The quotes make an empty text visible as "" in the listing, and blanks at either end too.
std::string Quoted(const CComBSTR& text) { return "\"" + qn::ToUtf8(std::u16string(text.View())) + "\""; }

// Builds the row of a text property; `mayBeEmpty` decides both the check and the wording of the
// refusal.
template <class Options>
Entry Text(const char* name, HRESULT (STDMETHODCALLTYPE Options::*get)(BSTR*),
           HRESULT (STDMETHODCALLTYPE Options::*put)(BSTR), bool mayBeEmpty) {
  const std::string takes = std::string(mayBeEmpty ? "a text" : "a text that is not empty") + " of at most " +
                            std::to_string(kMaxTextChars) + " characters";
  const auto check = [name = std::string(name), takes, mayBeEmpty](const std::string& value) {
    // The length is counted after conversion to UTF-16, not in the bytes of the argument: 2047
    // units pass and 2048 are refused, while a text of 2047 two-byte UTF-8 letters still fits.
    if ((!mayBeEmpty && value.empty()) || qn::ToUtf16(value).size() > kMaxTextChars) Refuse(name, value, takes);
  };
  return {name, takes, check,
          [put](ITarvelControl* control, const std::string& value) {
            // The converted string and the CComBSTR are temporaries that live until the call has
            // returned, so neither the view nor the BSTR dangles.
            return (Opened<Options>(control).p->*put)(CComBSTR(std::u16string_view(qn::ToUtf16(value))));
          },
          [name = std::string(name), get](ITarvelControl* control) {
            CComBSTR value;
            Step((Opened<Options>(control).p->*get)(&value), "reading " + name);
            return Quoted(value);
          }};
}

// Written out instead of using Bool or Number because the property is an enumeration with words of
// its own.
Entry Authentication() {
  using M = ITVMailerOptions;
  // Static, so the lambdas can use it without a capture and after this function has returned. A
  // new method needs a line here and its word in `takes` and in the getter's fallback text.
  static constexpr std::initializer_list<Choice> kMethods = {
      {"none", NoAuth}, {"windows", WinAuth}, {"credentials", CredAuth}};
  const std::string name = "Mailer.AuthenticationMethod", takes = "none, windows or credentials";
  const auto parse = [name, takes](const std::string& value) {
    bool found = false;
    const LONG parsed = ParseChoice(value, kMethods, found);
    if (!found) Refuse(name, value, takes);
    return static_cast<MailerAuthenticationMethod>(parsed);
  };
  return {name, takes, [parse](const std::string& value) { parse(value); },
          [parse](ITarvelControl* control, const std::string& value) {
            return Opened<M>(control)->put_AuthenticationMethod(parse(value));
          },
          [name](ITarvelControl* control) {
            MailerAuthenticationMethod method = NoAuth;
            Step(Opened<M>(control)->get_AuthenticationMethod(&method), "reading " + name);
            // The reverse lookup uses the same table as the parser, so what is shown can be given
            // back as a value. A number outside the table is printed as it is.
            for (const Choice& choice : kMethods)
              if (choice.number == method) return std::string(choice.word);
            return std::to_string(static_cast<long long>(method)) + " (none of " + "none, windows or credentials)";
          }};
}

// The mailer's password: its value on the command line is only "-", and the
// password itself comes from standard input (see the constructor).
Entry Password() {
  const std::string name = "Mailer.Password";
  return {
      name,
      "- (the password then comes from standard input)",
      [name](const std::string& value) {
        // Runs on the command-line text, before the constructor swaps in the line from standard
        // input. Unlike Refuse, the message leaves out the value that was given, so a password
        // typed by mistake is not echoed.
        if (value != kFromInput)
          throw std::invalid_argument(name + ": a password is never taken from the command line: give " + name +
                                      "=- and the password on standard input");
      },
      [](ITarvelControl* control, const std::string& password) {
        // By now `password` is the line read from standard input, no longer the "-" that the check
        // accepted.
        return Opened<ITVMailerOptions>(control)->put_Password(CComBSTR(std::u16string_view(qn::ToUtf16(password))));
      },
      [](ITarvelControl*) { return std::string("(never shown)"); },
      true};
}

// One table serves parsing, applying, the usage text and the listing. Its order is the order of
// the last two.
const std::vector<Entry>& Entries() {
  using C = ITarvelControl;
  using P = ITVAttachmentProcessor;
  using A = ITVAttachmentProcessorOptions;
  using B = ITVBestPractisesOptions;
  using R = ITVRetentionPeriods;
  using L = ITVLoggingOptions;
  using M = ITVMailerOptions;
  using namespace qn::service;
  // Built once, on first use, and const from then on, so the indices that the assignments keep
  // stay valid.
  static const std::vector<Entry> entries = {
      Bool<C>("Control.Volatile", &C::get_Volatile, &C::put_Volatile),
      Bool<A>("Attachments.ZipAttachments", &A::get_ZipAttachments, &A::put_ZipAttachments),
      Number<A>("Attachments.AttachmentRetention", &A::get_AttachmentRetention, &A::put_AttachmentRetention,
                kDayCountRange),
      Number<A>("Attachments.CompressionLevel", &A::get_CompressionLevel, &A::put_CompressionLevel,
                kCompressionLevelRange),
      Bool<A>("Attachments.DeleteInternetHeaders", &A::get_DeleteInternetHeaders, &A::put_DeleteInternetHeaders),
      Number<A>("Attachments.InternetHeaderRetention", &A::get_InternetHeaderRetention, &A::put_InternetHeaderRetention,
                kDayCountRange),
      Bool<A>("Attachments.DeleteHTMLFormatting", &A::get_DeleteHTMLFormatting, &A::put_DeleteHTMLFormatting),
      Number<A>("Attachments.HTMLFormattingRetention", &A::get_HTMLFormattingRetention, &A::put_HTMLFormattingRetention,
                kDayCountRange),
      Bool<A>("Attachments.ZipLargeAttachments", &A::get_ZipLargeAttachments, &A::put_ZipLargeAttachments),
      Number<A>("Attachments.LargeAttachmentThreshold", &A::get_LargeAttachmentThreshold,
                &A::put_LargeAttachmentThreshold, kKilobyteRange),
      Bool<P>("Attachments.EstimateZipSaving", &P::get_EstimateZipSaving, &P::put_EstimateZipSaving),
      Bool<B>("Housekeeping.RemoveSentAttachments", &B::get_RemoveSentAttachments, &B::put_RemoveSentAttachments),
      Bool<B>("Housekeeping.RemoveSentItems", &B::get_RemoveSentItems, &B::put_RemoveSentItems),
      Bool<B>("Housekeeping.RemoveDeletedItems", &B::get_RemoveDeletedItems, &B::put_RemoveDeletedItems),
      Bool<B>("Housekeeping.RemoveJunkEmail", &B::get_RemoveJunkEmail, &B::put_RemoveJunkEmail),
      Bool<B>("Housekeeping.RemoveOldAppointments", &B::get_RemoveOldAppointments, &B::put_RemoveOldAppointments),
      Bool<B>("Housekeeping.RemoveCompletedTasks", &B::get_RemoveCompletedTasks, &B::put_RemoveCompletedTasks),
      Number<R>("Retention.SentItems", &R::get_SentItems, &R::put_SentItems, kDayCountRange),
      Number<R>("Retention.DeletedItems", &R::get_DeletedItems, &R::put_DeletedItems, kDayCountRange),
      Number<R>("Retention.Junk", &R::get_Junk, &R::put_Junk, kDayCountRange),
      Number<R>("Retention.OldAppointments", &R::get_OldAppointments, &R::put_OldAppointments, kDayCountRange),
      Number<R>("Retention.CompletedTasks", &R::get_CompletedTasks, &R::put_CompletedTasks, kDayCountRange),
      // An empty folder would put the logs in whatever folder the service
      // runs in, where nobody finds them.
      Text<L>("Logging.Location", &L::get_Location, &L::put_Location, false),
      Number<L>("Logging.RetentionPeriod", &L::get_RetentionPeriod, &L::put_RetentionPeriod, kLogRetentionRange),
      Bool<L>("Logging.LogErrors", &L::get_LogErrors, &L::put_LogErrors),
      Bool<L>("Logging.LogWarnings", &L::get_LogWarnings, &L::put_LogWarnings),
      Bool<L>("Logging.LogTransactions", &L::get_LogTransactions, &L::put_LogTransactions),
      Bool<L>("Logging.LogMailboxStatistics", &L::get_LogMailboxStatistics, &L::put_LogMailboxStatistics),
      Bool<L>("Logging.LogStoreStatistics", &L::get_LogStoreStatistics, &L::put_LogStoreStatistics),
      Text<L>("Logging.MailRecipient", &L::get_MailRecipient, &L::put_MailRecipient, true),
      Bool<L>("Logging.MailErrors", &L::get_MailErrors, &L::put_MailErrors),
      Bool<L>("Logging.MailWarnings", &L::get_MailWarnings, &L::put_MailWarnings),
      Bool<L>("Logging.MailStatistics", &L::get_MailStatistics, &L::put_MailStatistics),
      Text<M>("Mailer.Server", &M::get_Server, &M::put_Server, false),
      Number<M>("Mailer.Port", &M::get_Port, &M::put_Port, kMailerPortRange),
      Bool<M>("Mailer.UseSSL", &M::get_UseSSL, &M::put_UseSSL),
      Authentication(),
      Text<M>("Mailer.User", &M::get_User, &M::put_User, true),
      Password(),
      Number<M>("Mailer.Timeout", &M::get_Timeout, &M::put_Timeout, kMailerTimeoutRange),
  };
  return entries;
}

}  // namespace

OptionTable::OptionTable(const std::vector<std::string>& assignments, std::istream& in) {
  const std::vector<Entry>& entries = Entries();
  for (const std::string& assignment : assignments) {
    // Only the first "=" separates, so a value may contain more of them: "Logging.Location=C:\a=b"
    // gives the value "C:\a=b". Nothing after the "=" is an empty value, which the option's check
    // then judges.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) throw std::invalid_argument("an option is NAME=VALUE, not \"" + assignment + "\"");
    const std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
    // The table's size stands for "not found"; it also keeps the loop going until the first match.
    size_t found = entries.size();
    for (size_t i = 0; i < entries.size() && found == entries.size(); ++i)
      if (strcasecmp(entries[i].name.c_str(), name.c_str()) == 0) found = i;
    if (found == entries.size()) throw std::invalid_argument("unknown option \"" + name + "\"");
    // Checked before it is stored, so m_assignments holds accepted values only, and one bad
    // argument ends the run before any input is read.
    entries[found].check(value);
    m_assignments.push_back({found, value});
  }
  // The password, read before anything changes, from standard input only.
  for (Assignment& assignment : m_assignments) {
    // Each password assignment reads a line of its own, so naming the option twice takes two
    // lines.
    if (!Entries()[assignment.entry].secret) continue;
    std::string line;
    if (!std::getline(in, line)) throw std::invalid_argument("no password given on standard input");
    // Input with CRLF line ends leaves the "\r" behind getline, and it would become part of the
    // password. An empty line is accepted as an empty password; only the end of the input is an
    // error.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::fill(assignment.value.begin(), assignment.value.end(), '\0');
    assignment.value = std::move(line);
  }
}

// Overwrites every held value before the strings release their memory, without asking which one is
// the password.
OptionTable::~OptionTable() {
  for (Assignment& assignment : m_assignments) std::fill(assignment.value.begin(), assignment.value.end(), '\0');
}

// Stops at the first refused call, and the assignments made before it stay in force. An option
// given twice is set twice, so its last value stands.
void OptionTable::Apply(ITarvelControl* control) const {
  for (const Assignment& assignment : m_assignments) {
    const Entry& entry = Entries()[assignment.entry];
    Step(entry.set(control, assignment.value), "setting " + entry.name);
  }
}

// Runs through to the end without stopping at a match, so it agrees with Apply on which duplicate
// counts. The pointer leads into this table and is good only while the table lives. For the
// password it yields the line that was read, not "-".
const std::string* OptionTable::ValueOf(const std::string& name) const {
  const std::string* value = nullptr;
  for (const Assignment& assignment : m_assignments)
    if (strcasecmp(Entries()[assignment.entry].name.c_str(), name.c_str()) == 0) value = &assignment.value;
  return value;
}

// Yields lines such as "Mailer.UseSSL=on or off".
std::vector<std::string> OptionTable::Names() {
  std::vector<std::string> names;
  for (const Entry& entry : Entries()) names.push_back(entry.name + "=" + entry.takes);
  return names;
}

// A property that cannot be read raises a CtlFailure and ends the whole listing; no partial list
// comes back.
std::vector<std::pair<std::string, std::string>> OptionTable::Current(ITarvelControl* control) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const Entry& entry : Entries()) values.emplace_back(entry.name, entry.get(control));
  return values;
}

}  // namespace qn::ctl
