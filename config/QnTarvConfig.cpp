// The configuration program: one modal sheet run by the start-up routine.
// With --screenshots DIR it renders the first page it shows into DIR (named
// after the page) and closes the sheet, for a machine without a display.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "CQnTarvConfigApp.h"
#include "CWizard.h"
#include "CWizardPage.h"

namespace {

// Waits for the modal sheet, saves its image and closes it; a failure to
// save is reported and ends the program with 1.
void ShootWhenShown(const QString& folder, int& result) {
  auto* sheet = qobject_cast<CWizard*>(QApplication::activeModalWidget());
  if (sheet == nullptr) {
    QTimer::singleShot(50, [folder, &result] { ShootWhenShown(folder, result); });
    return;
  }
  QCoreApplication::sendPostedEvents();  // the layout follows the page shown
  const CWizardPage* page = sheet->GetActivePage();
  const QString name = page != nullptr && !page->objectName().isEmpty() ? page->objectName() : QStringLiteral("Sheet");
  const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
  if (!sheet->grab().save(file)) {
    std::fprintf(stderr, "QnTarvConfig: cannot write %s\n", qPrintable(file));
    result = 1;
  } else {
    std::fprintf(stdout, "QnTarvConfig: %s\n", qPrintable(file));
  }
  sheet->done(0);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  int result = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshots") != 0) continue;
    if (i + 1 >= argc || !QDir().mkpath(QString::fromLocal8Bit(argv[i + 1]))) {
      std::fprintf(stderr, "QnTarvConfig: --screenshots needs a folder it can make\n");
      return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[i + 1]);
    QTimer::singleShot(0, [folder, &result] { ShootWhenShown(folder, result); });
  }
  TheApp().InitInstance();
  return result;
}
