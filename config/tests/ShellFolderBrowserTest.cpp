// The desktop's folder browser over the machine's drives: the folder chosen
// comes back as its Windows path; Cancel changes nothing.
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>

#include "CShellFolderBrowser.h"
#include "ConfigFixture.h"
#include "MachineRoot.h"

namespace {

namespace fs = std::filesystem;
using ShellFolderBrowser = ConfigFixture;

TEST_F(ShellFolderBrowser, AnswersTheChosenFolderAsAWindowsPath) {
  const fs::path chosen = qn::MapWindowsPath(u"D:\\Chosen\\Logs");
  fs::create_directories(chosen);
  const struct {
    bool accept;
    bool answered;
    std::u16string path;
  } cases[] = {{true, true, u"D:\\Chosen\\Logs"}, {false, false, u"unchanged"}};
  for (const auto& c : cases) {
    QString start;
    QTimer::singleShot(0, [&] {
      QFileDialog* dialog = nullptr;
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* shown = qobject_cast<QFileDialog*>(window); shown && shown->isVisible()) dialog = shown;
      ASSERT_NE(dialog, nullptr);
      start = dialog->directory().absolutePath();
      dialog->setDirectory(QString::fromStdString(chosen.string()));
      // The dialog's own Choose or Cancel.
      QMetaObject::invokeMethod(dialog, c.accept ? "accept" : "reject");
    });
    std::u16string path = u"unchanged";
    CShellFolderBrowser browser;
    EXPECT_EQ(browser.BrowseForFolder(nullptr, u"Select Folder", 0x51, path), c.answered);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(start.toStdString(), qn::MapWindowsPath(u"C:\\").string()) << "the dialog opens on the system drive";
  }
}

}  // namespace
