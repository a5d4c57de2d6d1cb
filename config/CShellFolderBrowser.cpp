#include "CShellFolderBrowser.h"

#include <QFileDialog>
#include <QUrl>
#include <filesystem>

#include "MachineRoot.h"

bool CShellFolderBrowser::BrowseForFolder(QWidget* owner, const std::u16string& title, UINT, std::u16string& path) {
  const std::filesystem::path systemDrive = qn::MapWindowsPath(u"C:\\");
  std::filesystem::create_directories(systemDrive);
  const QString start = QString::fromStdString(systemDrive.string());
  // Qt's own dialog: it has the edit box and the new-folder button, and it
  // shows only folders.
  QFileDialog dialog(owner, QString::fromStdU16String(title), start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // The machine's drives at hand; a folder that is on none of them has no
  // Windows path, so the dialog goes back to the system drive.
  QList<QUrl> drives;
  for (const auto& entry : std::filesystem::directory_iterator(qn::GetMachineRoot()))
    if (entry.is_directory() && !qn::WindowsPathOf(entry.path()).empty())
      drives << QUrl::fromLocalFile(QString::fromStdString(entry.path().string()));
  dialog.setSidebarUrls(drives);
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [&dialog, start](const QString& folder) {
    if (qn::WindowsPathOf(folder.toStdString()).empty()) dialog.setDirectory(start);
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  const std::u16string chosen = qn::WindowsPathOf(dialog.selectedFiles().front().toStdString());
  if (chosen.empty()) return false;
  path = chosen;
  return true;
}
