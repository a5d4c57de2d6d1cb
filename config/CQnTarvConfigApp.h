// The application object: the start-up routine that prepares COM, OLE and
// MAPI, loads the settings and chooses between the first-cycle wizard and the
// maintenance sheet; it holds the desktop services the pages use.
#pragma once

#include "AppServices.h"
#include "CSettingsHolder.h"

enum class SheetChoice { kNone, kFirstCycleWizard, kMaintenanceSheet };

class CQnTarvConfigApp : public CSettingsHolder {
 public:
  CQnTarvConfigApp();

  // The start-up routine; runs on the GUI thread of a QApplication. Shows the
  // first-cycle wizard modally when the wizard has not been completed, and
  // answers the sheet the run chose (kNone when start-up failed, after its box); the
  // settings are saved on the way out whatever happened, and a failure is
  // reported once.
  SheetChoice InitInstance();

  CAppServices& Services() { return m_services; }
  void SetServices(CAppServices services) { m_services = std::move(services); }
  // The clock of the bounded waits; null restores the system's.
  IClock& Clock() { return *m_clock; }
  void SetClock(std::shared_ptr<IClock> clock) { m_clock = clock ? std::move(clock) : SystemClock(); }

 private:
  SheetChoice ChooseSheet();

  CAppServices m_services;
  std::shared_ptr<IClock> m_clock = SystemClock();
};

// The one application object of the process.
CQnTarvConfigApp& TheApp();
