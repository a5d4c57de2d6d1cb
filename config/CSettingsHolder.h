// The mixin of the application object, every page and every dialog: the run's
// settings and the step being performed, which an error box names.
#pragma once

#include <string>

#include "ComGuard.h"
#include "Win32Types.h"

class CTarvSettings;
class QWidget;

class CSettingsHolder {
 public:
  virtual std::u16string GetHelpFile();
  virtual ~CSettingsHolder();

  // Shows one error box for a failure code and nothing for a success code;
  // never raises. Inside a call from another process (a sink called by the
  // service) the box would run a nested event loop in the middle of that call,
  // so the report is posted and shown once the thread is back in its loop.
  // A failure that says the service has gone also drops the run's connection
  // to it, so that the next step connects anew.
  void ReportError(QWidget* window, HRESULT hr);

  // Sets Operation to text `stringId` of the string table.
  void SetOperation(UINT stringId);

  // The handler pattern: runs `body`, turning a COM error into its code and
  // anything else into E_UNEXPECTED, reports a failure in one box and answers
  // the code.
  template <class Body>
  HRESULT Handle(QWidget* window, Body&& body) {
    const HRESULT hr = qn::ComGuard(std::forward<Body>(body));
    ReportError(window, hr);
    return hr;
  }

  CTarvSettings* Settings = nullptr;
  std::u16string Operation;

 private:
  void ShowReport(QWidget* window, HRESULT hr);
};
