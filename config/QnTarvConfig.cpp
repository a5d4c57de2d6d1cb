// The configuration program: one modal sheet run by the start-up routine.
// With --screenshots DIR it renders every page of the sheet it would show
// into DIR (named after the page) instead of waiting for a person, and ends
// with 1 when an image could not be written or a message box was raised.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CQnTarvConfigApp.h"
#include "CScreenshotTour.h"
#include "CWizard.h"

namespace {

// Waits for the modal sheet, then tours it.
void ShootWhenShown(const std::shared_ptr<CScreenshotTour>& tour) {
  auto* sheet = qobject_cast<CWizard*>(QApplication::activeModalWidget());
  if (sheet == nullptr) {
    QTimer::singleShot(50, [tour] { ShootWhenShown(tour); });
    return;
  }
  tour->Shoot(*sheet);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  std::shared_ptr<CScreenshotTour> tour;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshots") != 0) continue;
    if (i + 1 >= argc || !QDir().mkpath(QString::fromLocal8Bit(argv[i + 1]))) {
      std::fprintf(stderr, "QnTarvConfig: --screenshots needs a folder it can make\n");
      return 2;
    }
    tour = std::make_shared<CScreenshotTour>(QString::fromLocal8Bit(argv[i + 1]));
    TheApp().Services().prompter = tour;
    QTimer::singleShot(0, [tour] { ShootWhenShown(tour); });
  }
  TheApp().InitInstance();
  return tour && !tour->Succeeded() ? 1 : 0;
}
