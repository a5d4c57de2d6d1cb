// The configuration program: one modal sheet run by the start-up routine.
#include <QApplication>

#include "CQnTarvConfigApp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TheApp().InitInstance();
  return 0;
}
