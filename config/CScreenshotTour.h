// The program's --screenshots mode, for a machine without a display: every
// page a person meets is rendered into an image file instead of waiting for
// them. In the first-cycle wizard that is each of its pages in the order a
// walk meets them, shown in the wizard itself; in the maintenance sheet each
// tab. Nothing is pressed, so no page moves on or saves: a run page is shown
// before its pass starts and the pass is dropped, and the modes its showing
// switched are put back, and the service is left on or off as it was. Message boxes are answered by writing them to
// standard error, and count as a failure of the run.
#pragma once

#include <QString>

#include "AppServices.h"

class CWizard;

class CScreenshotTour : public IPrompter {
 public:
  explicit CScreenshotTour(QString folder);

  // Renders every page of the shown sheet (the wizard on its first page) and
  // closes it.
  void Shoot(CWizard& sheet);
  // The box's caption and text on standard error; the answer that changes
  // least: Cancel, No or OK.
  int Prompt(const PromptRequest& request) override;

  // True when every image was written and no box was raised.
  bool Succeeded() const { return m_shot && !m_failed; }

 private:
  void TourWizard(CWizard& wizard);
  void TourSheet(CWizard& sheet);
  void Render(CWizard& sheet, const QString& name);

  QString m_folder;
  bool m_shot = false;
  bool m_failed = false;
};
