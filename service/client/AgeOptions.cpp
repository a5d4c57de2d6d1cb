/*
 * Caps eight age options at a given number of days: three on the attachment options and five on
 * the housekeeping retention periods. Each goes through Lower, which reads the value and writes it
 * only when it is too high. The options are changed one after another, so when a call fails the
 * ones before it stay lowered.
 */
#include "AgeOptions.h"

#include <string>

#include "Atl.h"
#include "Error.h"

namespace qn {

namespace {

// Builds the message from the caller's words, such as "reading the junk-mail age failed".
void Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) throw qn::Error(hr, what + " failed");
}

// Puts `days` into an age option whose value is above it.
template <class Get, class Put>
void Lower(LONG days, Get get, Put put, const std::string& what) {
  LONG current = 0;
  Check(get(&current), "reading " + what);
  // With days at 30 a value of 90 becomes 30, while 30 or 7 stays and the setter is not called.
  if (current > days) Check(put(days), "setting " + what);
}

}  // namespace

void LowerAges(ITVAttachmentProcessor* attachments, ITVBestPractises* housekeeping, LONG days) {
  CComPtr<ITVAttachmentProcessorOptions> options;
  Check(attachments->get_Options(&options), "reading the attachment options");
  // The lambdas capture a plain pointer; `options` holds the reference until the function returns.
  ITVAttachmentProcessorOptions* a = options;
  Lower(
      days, [a](LONG* v) { return a->get_AttachmentRetention(v); },
      [a](LONG v) { return a->put_AttachmentRetention(v); }, "the attachment age");
  Lower(
      days, [a](LONG* v) { return a->get_InternetHeaderRetention(v); },
      [a](LONG v) { return a->put_InternetHeaderRetention(v); }, "the Internet header age");
  Lower(
      days, [a](LONG* v) { return a->get_HTMLFormattingRetention(v); },
      [a](LONG v) { return a->put_HTMLFormattingRetention(v); }, "the HTML formatting age");

  CComPtr<ITVBestPractisesOptions> housekeepingOptions;
  Check(housekeeping->get_Options(&housekeepingOptions), "reading the housekeeping options");
  // The housekeeping ages sit one object deeper than the attachment ages, so two objects have to
  // be fetched before the first value can be read.
  CComPtr<ITVRetentionPeriods> periods;
  Check(housekeepingOptions->get_RetentionPeriods(&periods), "reading the retention periods");
  ITVRetentionPeriods* p = periods;
  Lower(
      days, [p](LONG* v) { return p->get_SentItems(v); }, [p](LONG v) { return p->put_SentItems(v); },
      "the sent-items age");
  Lower(
      days, [p](LONG* v) { return p->get_DeletedItems(v); }, [p](LONG v) { return p->put_DeletedItems(v); },
      "the deleted-items age");
  Lower(
      days, [p](LONG* v) { return p->get_Junk(v); }, [p](LONG v) { return p->put_Junk(v); }, "the junk-mail age");
  Lower(
      days, [p](LONG* v) { return p->get_OldAppointments(v); }, [p](LONG v) { return p->put_OldAppointments(v); },
      "the appointment age");
  Lower(
      days, [p](LONG* v) { return p->get_CompletedTasks(v); }, [p](LONG v) { return p->put_CompletedTasks(v); },
      "the completed-task age");
}

}  // namespace qn
