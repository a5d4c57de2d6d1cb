/*
 * Turns NAME=VALUE text into one property put on the service's control. A static table holds each
 * option's name, its kind of value and a function that makes the put. Find looks an assignment up
 * there and checks its value; Validate stops at that point, while Set goes on to run the function
 * found. That function walks from the control to the options object through an Open overload, so
 * no options object is kept between two puts. Bad text raises std::invalid_argument before the
 * control is touched, and failed calls go through Step.
 */
#include "OptionTable.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "CtlFailure.h"
#include "WideString.h"

namespace qn::ctl {

namespace {

// Decides both the check Find makes on a value and the word Names shows for it. Text has no check,
// so even an empty value passes.
enum class Kind { Bool, Number, Port, Text };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Bool:
      return "on|off";
    case Kind::Number:
      return "number";
    case Kind::Port:
      return "port";
    case Kind::Text:
      return "text";
  }
  // Reached only by a value outside the enumeration; a new kind without a case here would show no
  // word in the usage text.
  return "";
}

// Whole words are compared without regard to case, so "Yes" is true while "y" is refused. Empty
// text matches no word and is refused too.
VARIANT_BOOL ParseBool(const std::string& value) {
  for (const char* yes : {"on", "true", "yes", "1"})
    if (strcasecmp(value.c_str(), yes) == 0) return VARIANT_TRUE;
  for (const char* no : {"off", "false", "no", "0"})
    if (strcasecmp(value.c_str(), no) == 0) return VARIANT_FALSE;
  throw std::invalid_argument("\"" + value + "\" is not on or off");
}

long ParseNumber(const std::string& value, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(value.c_str(), &end, 10);
  // Each test catches what the others let through. Empty text parses as 0 with nothing left over,
  // an overflow is clamped to a limit of long and may show only in errno (hence the reset before
  // the call), and "12days" gives 12 with end left at the "d". Both bounds are themselves
  // accepted.
  if (value.empty() || errno != 0 || *end != '\0' || number < low || number > high)
    throw std::invalid_argument("\"" + value + "\" is not a number from " + std::to_string(low) + " to " +
                                std::to_string(high));
  return number;
}

// The options objects, each read anew from the control.
void Open(ITarvelControl* control, CComPtr<ITVAttachmentProcessorOptions>& options) {
  CComPtr<ITVAttachmentProcessor> processor;
  Step(control->get_AttachmentProcessor(&processor), "reading the attachment processor");
  Step(processor->get_Options(&options), "reading the attachment options");
}
void Open(ITarvelControl* control, CComPtr<ITVBestPractisesOptions>& options) {
  CComPtr<ITVBestPractises> practises;
  Step(control->get_BestPractises(&practises), "reading the housekeeping processor");
  Step(practises->get_Options(&options), "reading the housekeeping options");
}
void Open(ITarvelControl* control, CComPtr<ITVRetentionPeriods>& periods) {
  // The retention periods hang off the housekeeping options, so this overload goes through the one
  // above and takes one step more.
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

// The function gets the text after the equals sign and answers the put's HRESULT. A failure on the
// way to the options object does not come back that way: Open raises it under its own step.
struct Entry {
  std::string name;
  Kind kind;
  std::function<HRESULT(ITarvelControl*, const std::string&)> set;
};

// Makes an entry from a pointer to a put method. The interface in that pointer's type also selects
// the Open overload, so a new options interface needs an Open of its own. The value is parsed
// before Open runs, which keeps a bad one from causing any call.
template <class Options>
Entry Bool(const char* name, HRESULT (STDMETHODCALLTYPE Options::*put)(VARIANT_BOOL)) {
  return {name, Kind::Bool, [put](ITarvelControl* control, const std::string& value) {
            const VARIANT_BOOL parsed = ParseBool(value);
            CComPtr<Options> options;
            Open(control, options);
            return (options.p->*put)(parsed);
          }};
}

template <class Options>
Entry Number(const char* name, HRESULT (STDMETHODCALLTYPE Options::*put)(LONG)) {
  return {name, Kind::Number, [put](ITarvelControl* control, const std::string& value) {
            const LONG parsed = ParseNumber(value, LONG_MIN, LONG_MAX);
            CComPtr<Options> options;
            Open(control, options);
            return (options.p->*put)(parsed);
          }};
}

// Needs no parsing, only the conversion to the UTF-16 that a BSTR holds.
template <class Options>
Entry Text(const char* name, HRESULT (STDMETHODCALLTYPE Options::*put)(BSTR)) {
  return {name, Kind::Text, [put](ITarvelControl* control, const std::string& value) {
            CComPtr<Options> options;
            Open(control, options);
            CComBSTR text(std::u16string_view(qn::ToUtf16(value)));
            return (options.p->*put)(text);
          }};
}

const std::vector<Entry>& Entries() {
  using A = ITVAttachmentProcessorOptions;
  using B = ITVBestPractisesOptions;
  using R = ITVRetentionPeriods;
  using L = ITVLoggingOptions;
  using M = ITVMailerOptions;
  // Built once, at the first use, and constant from then on, so pointers to its entries stay
  // valid. Its order is the order of Names, and since Find takes the first match, a name entered
  // twice would reach only its first entry.
  static const std::vector<Entry> entries = {
      Bool<A>("Attachments.ZipAttachments", &A::put_ZipAttachments),
      Number<A>("Attachments.AttachmentRetention", &A::put_AttachmentRetention),
      Number<A>("Attachments.CompressionLevel", &A::put_CompressionLevel),
      Bool<A>("Attachments.DeleteInternetHeaders", &A::put_DeleteInternetHeaders),
      Number<A>("Attachments.InternetHeaderRetention", &A::put_InternetHeaderRetention),
      Bool<A>("Attachments.DeleteHTMLFormatting", &A::put_DeleteHTMLFormatting),
      Number<A>("Attachments.HTMLFormattingRetention", &A::put_HTMLFormattingRetention),
      Bool<A>("Attachments.ZipLargeAttachments", &A::put_ZipLargeAttachments),
      Number<A>("Attachments.LargeAttachmentThreshold", &A::put_LargeAttachmentThreshold),
      Bool<B>("Housekeeping.RemoveSentAttachments", &B::put_RemoveSentAttachments),
      Bool<B>("Housekeeping.RemoveSentItems", &B::put_RemoveSentItems),
      Bool<B>("Housekeeping.RemoveDeletedItems", &B::put_RemoveDeletedItems),
      Bool<B>("Housekeeping.RemoveJunkEmail", &B::put_RemoveJunkEmail),
      Bool<B>("Housekeeping.RemoveOldAppointments", &B::put_RemoveOldAppointments),
      Bool<B>("Housekeeping.RemoveCompletedTasks", &B::put_RemoveCompletedTasks),
      Number<R>("Retention.SentItems", &R::put_SentItems),
      Number<R>("Retention.DeletedItems", &R::put_DeletedItems),
      Number<R>("Retention.Junk", &R::put_Junk),
      Number<R>("Retention.OldAppointments", &R::put_OldAppointments),
      Number<R>("Retention.CompletedTasks", &R::put_CompletedTasks),
      Text<L>("Logging.Location", &L::put_Location),
      Number<L>("Logging.RetentionPeriod", &L::put_RetentionPeriod),
      Bool<L>("Logging.LogErrors", &L::put_LogErrors),
      Bool<L>("Logging.LogWarnings", &L::put_LogWarnings),
      Bool<L>("Logging.LogTransactions", &L::put_LogTransactions),
      Bool<L>("Logging.LogMailboxStatistics", &L::put_LogMailboxStatistics),
      Bool<L>("Logging.LogStoreStatistics", &L::put_LogStoreStatistics),
      Text<L>("Logging.MailRecipient", &L::put_MailRecipient),
      Bool<L>("Logging.MailErrors", &L::put_MailErrors),
      Bool<L>("Logging.MailWarnings", &L::put_MailWarnings),
      Bool<L>("Logging.MailStatistics", &L::put_MailStatistics),
      Text<M>("Mailer.Server", &M::put_Server),
      Bool<M>("Mailer.UseSSL", &M::put_UseSSL),
      {"Mailer.Port", Kind::Port,
       [](ITarvelControl* control, const std::string& value) {
         // The range check has to come before the cast: 70000 cast straight to 16 bits would
         // become port 4464.
         const auto port = static_cast<USHORT>(ParseNumber(value, 1, 65535));
         CComPtr<M> options;
         Open(control, options);
         return options->put_Port(port);
       }},
      Text<M>("Mailer.User", &M::put_User),
      Number<M>("Mailer.Timeout", &M::put_Timeout),
  };
  return entries;
}

// The entry an assignment names, its value checked against the entry's kind.
std::pair<const Entry*, std::string> Find(const std::string& assignment) {
  // The first equals sign splits the text, so a value may contain others: "Logging.Location=a=b"
  // sets "a=b".
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos) throw std::invalid_argument("an option is NAME=VALUE, not \"" + assignment + "\"");
  const std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
  for (const Entry& entry : Entries()) {
    if (strcasecmp(entry.name.c_str(), name.c_str()) != 0) continue;
    if (entry.kind == Kind::Bool) ParseBool(value);
    if (entry.kind == Kind::Number) ParseNumber(value, LONG_MIN, LONG_MAX);
    if (entry.kind == Kind::Port) ParseNumber(value, 1, 65535);
    // The value goes back as text, because the check's parsed result is dropped and the entry's
    // function parses for itself.
    return {&entry, value};
  }
  throw std::invalid_argument("unknown option \"" + name + "\"");
}

}  // namespace

// The entry found is of no interest here; the exceptions Find raises are the whole result.
void OptionTable::Validate(const std::string& assignment) { Find(assignment); }

// A failed put is reported under the table's spelling of the name, not the one typed.
void OptionTable::Set(ITarvelControl* control, const std::string& assignment) {
  const auto [entry, value] = Find(assignment);
  Step(entry->set(control, value), "setting " + entry->name);
}

// Joins name and kind in the form an assignment takes, such as "Mailer.Port=port".
std::vector<std::string> OptionTable::Names() {
  std::vector<std::string> names;
  for (const Entry& entry : Entries()) names.push_back(entry.name + "=" + KindName(entry.kind));
  return names;
}

}  // namespace qn::ctl
