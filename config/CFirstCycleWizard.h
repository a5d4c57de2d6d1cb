// The wizard an administrator walks through once: it starts with the
// welcome, and each page builds the next.
#pragma once

#include <QSize>

#include "CWizard.h"

class CFirstCycleWizard : public CWizard {
  Q_OBJECT

 public:
  explicit CFirstCycleWizard(QWidget* parent = nullptr);

  CWizardPage* CreateFirstPage() override;
  // The room the largest of the pages a walk meets needs.
  static QSize LargestPage();
  // Sizes the wizard for the largest of the pages a walk meets, then starts.
  void Start() override;
};
