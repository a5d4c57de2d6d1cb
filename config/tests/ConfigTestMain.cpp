// The configuration program's tests need a QApplication on their main thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Present from the start (empty: the machine's administrator), so that a
  // test that runs as another user only replaces its value while other
  // threads may read it.
  setenv("TARVEL_IDENTITY", "", 0);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
