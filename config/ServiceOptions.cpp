/*
 * Walks from the settings' control to the service's option objects and throws at the first link
 * that fails or comes back null. Saving runs the page's writes and then stores the configuration;
 * if either step throws, the service is told to reload its saved configuration and the first error
 * goes on to the caller.
 */
#include "ServiceOptions.h"

#include "CAtlException.h"
#include "CTarvSettings.h"

namespace {

CTarvSettings& Existing(CTarvSettings* settings) {
  if (settings == nullptr) AtlThrow(E_UNEXPECTED);
  return *settings;
}

CComPtr<ITVLogging> ServiceLogging(CTarvSettings* settings) {
  CComPtr<ITVLogging> logging;
  qn::Check(Existing(settings).GetControl()->get_Logging(&logging));
  // A call can report success and still leave the pointer null; the test turns that into an error
  // here instead of a null call at the next link.
  if (!logging) AtlThrow(E_POINTER);
  return logging;
}

}  // namespace

void RestoreSavedConfiguration(CTarvSettings* settings) {
  if (settings == nullptr || !settings->Connection) return;
  const CComPtr<ITarvelControl> control = settings->Connection;
  VARIANT_BOOL isVolatile = VARIANT_FALSE;
  // When the control cannot say whether it is volatile, nothing is reloaded either, as that could
  // disturb a test run.
  if (FAILED(control->get_Volatile(&isVolatile)) || isVolatile == VARIANT_TRUE) return;
  // The result is ignored because this runs while another error is being handled, and that error
  // is the one to report.
  control->LoadConfiguration();
}

CComPtr<ITVAttachmentProcessor> ServiceAttachmentProcessor(CTarvSettings* settings) {
  CComPtr<ITVAttachmentProcessor> processor;
  qn::Check(Existing(settings).GetControl()->get_AttachmentProcessor(&processor));
  if (!processor) AtlThrow(E_POINTER);
  return processor;
}

CComPtr<ITVLoggingOptions> ServiceLoggingOptions(CTarvSettings* settings) {
  CComPtr<ITVLoggingOptions> options;
  qn::Check(ServiceLogging(settings)->get_Options(&options));
  if (!options) AtlThrow(E_POINTER);
  return options;
}

CComPtr<ITVMailerOptions> ServiceMailerOptions(CTarvSettings* settings) {
  CComPtr<ITVMailer> mailer;
  qn::Check(ServiceLogging(settings)->get_Mailer(&mailer));
  if (!mailer) AtlThrow(E_POINTER);
  CComPtr<ITVMailerOptions> options;
  qn::Check(mailer->get_Options(&options));
  if (!options) AtlThrow(E_POINTER);
  return options;
}

void SaveServiceOptions(CTarvSettings* settings, const std::function<void()>& writes) {
  // Resolved outside the try block, so null settings raise before any write has run and there is
  // nothing to restore.
  CTarvSettings& existing = Existing(settings);
  try {
    writes();
    qn::Check(existing.GetControl()->SaveConfiguration());
  } catch (...) {
    RestoreSavedConfiguration(&existing);
    throw;
  }
}
