#include "HtmlHelp.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <filesystem>

#include "MachineRoot.h"
#include "LastError.h"

namespace qn {

namespace {

void Tell(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Help"), text, QMessageBox::Ok, owner);
  box.setObjectName(QStringLiteral("helpError"));
  box.exec();
}

}  // namespace

bool HtmlHelp(QWidget* owner, const std::u16string& file, UINT command, DWORD contextId) {
  if (command != HH_HELP_CONTEXT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const QString name = QString::fromStdU16String(file);
  // A program outside the machine root (a build tree) names the file beside
  // it by its own path; any other name is a Windows one.
  std::filesystem::path local = name.toStdString();
  std::error_code ec;
  DWORD error = 0;
  if (!(local.is_absolute() && std::filesystem::is_regular_file(local, ec)) &&
      (!TryMapWindowsPath(file, local, error) || !std::filesystem::is_regular_file(local, ec))) {
    Tell(owner, QStringLiteral("The help file %1 could not be found.").arg(name));
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(local.string()));
  url.setFragment(QString::number(contextId));
  if (!QDesktopServices::openUrl(url)) {
    Tell(owner, QStringLiteral("No viewer for the help file %1 is installed.").arg(name));
    return false;
  }
  return true;
}

}  // namespace qn
