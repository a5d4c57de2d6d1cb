#include "CShellFolderBrowser.h"

#include <QFileDialog>
#include <filesystem>

#include "MachineRoot.h"

std::u16string CShellFolderBrowser::WindowsPathOf(const std::filesystem::path& folder) {
  const std::filesystem::path relative = std::filesystem::weakly_canonical(folder).lexically_relative(
      std::filesystem::weakly_canonical(qn::GetMachineRoot()));
  auto part = relative.begin();
  if (part == relative.end()) return {};
  const std::string drive = part->string();
  if (drive.size() != 7 || drive.rfind("drive_", 0) != 0 || drive[6] < 'a' || drive[6] > 'z') return {};
  std::u16string path(1, static_cast<char16_t>(drive[6] - 'a' + 'A'));
  path += u":\\";
  bool first = true;
  for (++part; part != relative.end(); ++part) {
    if (part->empty() || *part == ".") continue;
    if (!first) path += u'\\';
    path += part->u16string();
    first = false;
  }
  return path;
}

bool CShellFolderBrowser::BrowseForFolder(QWidget* owner, const std::u16string& title, UINT, std::u16string& path) {
  const std::filesystem::path systemDrive = qn::MapWindowsPath(u"C:\\");
  std::filesystem::create_directories(systemDrive);
  // Qt's own dialog: it has the edit box and the new-folder button, and it
  // shows only folders.
  const QString chosen = QFileDialog::getExistingDirectory(
      owner, QString::fromStdU16String(title), QString::fromStdString(systemDrive.string()),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return false;
  const std::u16string windowsPath = WindowsPathOf(std::filesystem::path(chosen.toStdString()));
  if (windowsPath.empty()) return false;
  path = windowsPath;
  return true;
}
