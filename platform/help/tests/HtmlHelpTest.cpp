// The help call: the file handed to the desktop's viewer at the context id,
// and a box that names a file that is not there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <fstream>

#include "HtmlHelp.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "ScopedMachineRoot.h"

namespace {

// Stands in for the desktop's viewer of files.
class CViewer : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> opened;

 public Q_SLOTS:
  // Qt invokes the handler by its name, "Open", so this has to stay a slot (or otherwise
  // invokable) that takes a QUrl.
  void Open(const QUrl& url) { opened.push_back(url); }
};

// The fixture has the same name as the function under test, so the tests must call it as
// qn::HtmlHelp.
class HtmlHelp : public ::testing::Test {
 protected:
  // The handler registration is global to the process and points at m_viewer. TearDown removes it
  // before the fixture, and the viewer with it, is destroyed.
  void SetUp() override { QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_viewer, "Open"); }
  void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

  qn::test::ScopedMachineRoot m_root{"help"};
  CViewer m_viewer;
};

TEST_F(HtmlHelp, OpensTheFileAtTheContextIdWithTheDesktopsViewer) {
  const std::filesystem::path file = qn::MapWindowsPath(u"C:\\Program Files\\Tarvel\\Guide.chm");
  std::filesystem::create_directories(file.parent_path());
  // The call checks for a regular file before it opens anything, so a real one must exist under
  // the machine root.
  std::ofstream(file) << "help";
  EXPECT_TRUE(qn::HtmlHelp(nullptr, u"C:\\Program Files\\Tarvel\\Guide.chm", qn::HH_HELP_CONTEXT, 1013));
  ASSERT_EQ(m_viewer.opened.size(), 1u);
  EXPECT_EQ(m_viewer.opened[0].toLocalFile().toStdString(), file.string());
  EXPECT_EQ(m_viewer.opened[0].fragment(), "1013");

  EXPECT_FALSE(qn::HtmlHelp(nullptr, u"C:\\Program Files\\Tarvel\\Guide.chm", 0, 1013)) << "another command";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Still one URL: the command is rejected before the file is looked up.
  EXPECT_EQ(m_viewer.opened.size(), 1u);
}

TEST_F(HtmlHelp, AFileThatIsNotThereIsNamedInABox) {
  QString shown;
  // The box's exec() blocks in its own event loop. The timer is queued beforehand so that it fires
  // inside that loop, reads the text and closes the box; without accept() the test would hang.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box);
    shown = box->text();
    box->accept();
  });
  EXPECT_FALSE(qn::HtmlHelp(nullptr, u"C:\\Program Files\\Tarvel\\Missing.chm", qn::HH_HELP_CONTEXT, 1010));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(shown, "The help file C:\\Program Files\\Tarvel\\Missing.chm could not be found.");
  EXPECT_TRUE(m_viewer.opened.empty());
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin on construction. The final 0 keeps
  // a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "HtmlHelpTest.moc"
