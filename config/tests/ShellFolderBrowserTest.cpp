// The desktop's folder browser over the machine's drives: drives and folders
// shown by their Windows names, the folder chosen or typed answered as its
// Windows path, nothing off the machine's drives answered, a new folder made
// and named in the selected one; Cancel changes nothing.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "CShellFolderBrowser.h"
#include "ConfigFixture.h"
#include "MachineRoot.h"

namespace {

namespace fs = std::filesystem;

class ShellFolderBrowser : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    for (const char16_t* folder : {u"D:\\Chosen\\Logs", u"D:\\alpha", u"\\\\server\\share\\Logs"})
      fs::create_directories(qn::MapWindowsPath(folder));
    fs::create_directories(qn::GetMachineRoot() / "elsewhere");
  }

  // Opens the browser and lets `work` use the dialog; a dialog that `work`
  // leaves open is cancelled, so that a failing check never hangs the test.
  static bool Browse(std::u16string& path, const std::function<void(QDialog&)>& work) {
    QTimer::singleShot(0, [&] {
      QDialog* shown = nullptr;
      for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "folderBrowser" && window->isVisible()) shown = qobject_cast<QDialog*>(window);
      if (shown == nullptr) {
        ADD_FAILURE() << "no folder browser shown";
        return;
      }
      work(*shown);
      if (shown->isVisible()) shown->reject();
    });
    CShellFolderBrowser browser;
    return browser.BrowseForFolder(nullptr, u"Select Folder", 0x51, path);
  }
  static QTreeWidget* Tree(QDialog& dialog) { return dialog.findChild<QTreeWidget*>("folders"); }
  static QLineEdit* Edit(QDialog& dialog) { return dialog.findChild<QLineEdit*>("folder"); }
  static QPushButton* Ok(QDialog& dialog) {
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  }
  static QStringList Texts(QTreeWidgetItem* parent) {
    QStringList texts;
    for (int i = 0; i < parent->childCount(); ++i) texts << parent->child(i)->text(0);
    return texts;
  }
  static QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    parent->setExpanded(true);
    for (int i = 0; i < parent->childCount(); ++i)
      if (parent->child(i)->text(0) == text) return parent->child(i);
    ADD_FAILURE() << "no folder " << text.toStdString();
    return parent;
  }
};

TEST_F(ShellFolderBrowser, ShowsTheDrivesAndFoldersByTheirWindowsNamesAndAnswersTheChosenOne) {
  std::u16string path = u"unchanged";
  EXPECT_TRUE(Browse(path, [](QDialog& dialog) {
    QTreeWidget* tree = Tree(dialog);
    // Neither the shares nor anything else in the machine's root is a drive.
    EXPECT_EQ(Texts(tree->invisibleRootItem()), QStringList({"C:", "D:"}));
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->text(0), "C:") << "the browser opens on the system drive";
    EXPECT_EQ(Edit(dialog)->text(), "C:\\");
    QTreeWidgetItem* drive = tree->topLevelItem(1);
    drive->setExpanded(true);
    EXPECT_EQ(Texts(drive), QStringList({"alpha", "Chosen"}));
    tree->setCurrentItem(Child(Child(drive, "Chosen"), "Logs"));
    EXPECT_EQ(Edit(dialog)->text(), "D:\\Chosen\\Logs");
    QTest::mouseClick(Ok(dialog), Qt::LeftButton);
  }));
  EXPECT_EQ(path, u"D:\\Chosen\\Logs");
}

TEST_F(ShellFolderBrowser, AnswersATypedFolderOnlyWhenItIsOnTheMachinesDrivesOrShares) {
  const struct {
    const char* typed;
    bool accept;
    const char16_t* answer;  // nullptr: OK stays disabled
  } cases[] = {
      {"D:\\Typed\\New", true, u"D:\\Typed\\New"},  // made later by the page
      {"d:/chosen/LOGS", true, u"D:\\Chosen\\Logs"},
      {"\\\\server\\share\\Logs", true, u"\\\\server\\share\\Logs"},
      {"E:\\Logs", true, nullptr},  // a drive the machine does not have
      {"Logs", true, nullptr},
      {"C:\\a|b", true, nullptr},
      {"", true, nullptr},
      {"D:\\Chosen", false, u"D:\\Chosen"},  // Cancel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const bool answered = c.accept && c.answer != nullptr;
    std::u16string path = u"unchanged";
    EXPECT_EQ(Browse(path,
                     [&](QDialog& dialog) {
                       Edit(dialog)->setFocus();
                       Edit(dialog)->selectAll();
                       QTest::keyClick(Edit(dialog), Qt::Key_Delete);
                       QTest::keyClicks(Edit(dialog), c.typed);
                       EXPECT_EQ(Ok(dialog)->isEnabled(), c.answer != nullptr);
                       if (c.accept) QTest::keyClick(Edit(dialog), Qt::Key_Return);
                     }),
              answered);
    EXPECT_EQ(path, answered ? c.answer : u"unchanged");
  }
}

TEST_F(ShellFolderBrowser, MakesANewFolderInTheSelectedOneAndNamesIt) {
  const fs::path chosen = qn::MapWindowsPath(u"D:\\Chosen");
  std::u16string path;
  EXPECT_TRUE(Browse(path, [&](QDialog& dialog) {
    QTreeWidget* tree = Tree(dialog);
    tree->setCurrentItem(Child(tree->topLevelItem(1), "Chosen"));
    auto* make = dialog.findChild<QPushButton*>("newFolder");
    QTest::mouseClick(make, Qt::LeftButton);
    EXPECT_EQ(Edit(dialog)->text(), "D:\\Chosen\\New Folder");
    tree->setCurrentItem(tree->currentItem()->parent());
    QTest::mouseClick(make, Qt::LeftButton);
    EXPECT_TRUE(fs::is_directory(chosen / "New Folder"));
    EXPECT_TRUE(fs::is_directory(chosen / "New Folder (2)"));
    EXPECT_EQ(Edit(dialog)->text(), "D:\\Chosen\\New Folder (2)");
    QTreeWidgetItem* made = tree->currentItem();
    // A name Windows cannot hold, or one that is taken, puts the old one back.
    for (const char* refused : {"a|b", "Logs"}) {
      made->setText(0, refused);
      EXPECT_EQ(made->text(0), "New Folder (2)") << refused;
    }
    made->setText(0, "Archive");
    EXPECT_TRUE(fs::is_directory(chosen / "Archive"));
    EXPECT_FALSE(fs::exists(chosen / "New Folder (2)"));
    EXPECT_EQ(Edit(dialog)->text(), "D:\\Chosen\\Archive");
    QTest::mouseClick(Ok(dialog), Qt::LeftButton);
  }));
  EXPECT_EQ(path, u"D:\\Chosen\\Archive");
}

}  // namespace
