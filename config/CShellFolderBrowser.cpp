/*
 * Shows a modal folder dialog over the directories beneath the machine root and answers the choice
 * as a Windows path. Tree items carry their real path and a mark telling whether their subfolders
 * were listed, which happens on first expansion. The edit line holds the actual choice: selecting
 * or renaming an item writes its Windows path there, each change of the text decides through
 * FolderTyped whether OK is enabled, and the accepted text is checked once more.
 */
#include "CShellFolderBrowser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "MachineRoot.h"
#include "WideString.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;

fs::path PathOf(const QTreeWidgetItem* item) { return fs::path(item->data(0, kPathRole).toString().toStdString()); }

QTreeWidgetItem* FolderItem(const fs::path& path, const QString& text) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  item->setData(0, kPathRole, QString::fromStdString(path.string()));
  // The arrow shows before anything is listed, so that an unread folder can be opened and Fill
  // run.
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return item;
}

// The folders in `folder` that have a Windows name, sorted as the shell sorts
// them (without regard to case).
std::vector<fs::path> SubfoldersOf(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error codes keep an unreadable folder from throwing: the listing ends with what was found
  // so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !qn::WindowsPathOf(it->path()).empty()) found.push_back(it->path());
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return QString::fromStdString(a.filename().string())
               .compare(QString::fromStdString(b.filename().string()), Qt::CaseInsensitive) < 0;
  });
  return found;
}

// Lists an item's folders the first time it is opened.
void Fill(QTreeWidgetItem* item) {
  if (item->data(0, kFilledRole).toBool()) return;
  item->setData(0, kFilledRole, true);
  const std::vector<fs::path> folders = SubfoldersOf(PathOf(item));
  for (const fs::path& folder : folders)
    item->addChild(FolderItem(folder, QString::fromStdString(folder.filename().string())));
  // The arrow goes once the folder proves empty, and returns by itself when a child is added
  // later.
  if (folders.empty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// A typed Windows path that names a place on one of the machine's drives or
// shares; empty for anything else (a relative path, a drive the machine does
// not have).
fs::path FolderTyped(const QString& text) {
  const fs::path mapped = qn::MapWindowsPath(text.trimmed().toStdU16String());
  if (mapped.empty()) return {};
  const fs::path relative = mapped.lexically_relative(qn::GetMachineRoot());
  std::error_code ec;
  // Only the first part below the root, the drive or share, must exist: with a C: drive present,
  // C:\Logs\New is accepted though neither folder is there.
  if (relative.empty() || !fs::is_directory(qn::GetMachineRoot() / *relative.begin(), ec)) return {};
  return mapped;
}

}  // namespace

bool CShellFolderBrowser::BrowseForFolder(QWidget* owner, const std::u16string& title, UINT, std::u16string& path) {
  const fs::path systemDrive = qn::MapWindowsPath(u"C:\\");
  std::error_code ec;
  // The system drive's folder is made when missing, so that the listing below can offer it; a
  // failure is not reported.
  fs::create_directories(systemDrive, ec);

  QDialog dialog(owner);
  dialog.setObjectName("folderBrowser");
  dialog.setWindowTitle(QStringLiteral("Browse For Folder"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromStdU16String(title), &dialog));
  // The machine's drives by their letters, each folder by its own name: the
  // administrator sees the Windows names the location is given in.
  auto* tree = new QTreeWidget(&dialog);
  tree->setObjectName("folders");
  tree->setHeaderHidden(true);
  layout->addWidget(tree);
  auto* folderRow = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("F&older:"), &dialog);
  auto* edit = new QLineEdit(&dialog);
  edit->setObjectName("folder");
  label->setBuddy(edit);
  folderRow->addWidget(label);
  folderRow->addWidget(edit);
  layout->addLayout(folderRow);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  auto* newFolder = buttons->addButton(QStringLiteral("&Make New Folder"), QDialogButtonBox::ActionRole);
  newFolder->setObjectName("newFolder");
  layout->addWidget(buttons);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

  for (const fs::path& drive : SubfoldersOf(qn::GetMachineRoot())) {
    // A drive root has three units, as in C:\, and its first two, C:, become the item's text.
    const std::u16string windows = qn::WindowsPathOf(drive);
    // Drives only: shares are reached by typing their names.
    if (windows.size() != 3 || windows[1] != u':') continue;
    QTreeWidgetItem* item = FolderItem(drive, QString::fromStdU16String(windows.substr(0, 2)));
    tree->addTopLevelItem(item);
    if (windows == u"C:\\") tree->setCurrentItem(item);
  }
  QObject::connect(tree, &QTreeWidget::itemExpanded, &dialog, [](QTreeWidgetItem* item) { Fill(item); });
  QObject::connect(tree, &QTreeWidget::currentItemChanged, &dialog, [edit](QTreeWidgetItem* item) {
    if (item != nullptr) edit->setText(QString::fromStdU16String(qn::WindowsPathOf(PathOf(item))));
  });
  QObject::connect(edit, &QLineEdit::textChanged, &dialog,
                   [ok](const QString& text) { ok->setEnabled(!FolderTyped(text).empty()); });
  QObject::connect(newFolder, &QPushButton::clicked, &dialog, [tree] {
    QTreeWidgetItem* parent = tree->currentItem();
    if (parent == nullptr) return;
    // Listing comes before creating. Afterwards it would find the new folder too, and addChild
    // would show it twice; the mark Fill sets also keeps the expansion below from listing again.
    Fill(parent);
    fs::path created = PathOf(parent) / "New Folder";
    for (int n = 2; fs::exists(created); ++n) created = PathOf(parent) / ("New Folder (" + std::to_string(n) + ")");
    std::error_code error;
    if (!fs::create_directory(created, error)) return;
    QTreeWidgetItem* item = FolderItem(created, QString::fromStdString(created.filename().string()));
    // Only folders made in this dialog become editable, so the listed ones cannot be renamed here.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    parent->addChild(item);
    parent->setExpanded(true);
    tree->setCurrentItem(item);
    tree->editItem(item);
  });
  // Renaming the new folder renames it on disk; a name that cannot be taken
  // puts the old one back.
  QObject::connect(tree, &QTreeWidget::itemChanged, &dialog, [tree, edit](QTreeWidgetItem* item) {
    const fs::path old = PathOf(item);
    // The signal also comes for data changes such as the mark Fill sets; the text then still
    // equals the stored name and nothing is renamed.
    if (!(item->flags() & Qt::ItemIsEditable) || item->text(0).toStdString() == old.filename().string()) return;
    const fs::path renamed = old.parent_path() / item->text(0).toStdString();
    std::error_code error;
    // Both refusals become an error so that they share the restore below. The existence test
    // matters because a rename may replace an empty directory.
    if (qn::WindowsPathOf(renamed).empty() || fs::exists(renamed, error))
      error = std::make_error_code(std::errc::file_exists);
    if (!error) fs::rename(old, renamed, error);
    // Without the blocker, setText and setData would call this handler again.
    const QSignalBlocker blocker(tree);
    if (error) {
      item->setText(0, QString::fromStdString(old.filename().string()));
      return;
    }
    item->setData(0, kPathRole, QString::fromStdString(renamed.string()));
    // The current item stays the same, so currentItemChanged does not update the edit line. Only
    // the tree is blocked: textChanged still rechecks OK.
    if (tree->currentItem() == item) edit->setText(QString::fromStdU16String(qn::WindowsPathOf(renamed)));
  });
  // The drive was selected before the signals were connected, so its text is set here. Expanding
  // it now does reach Fill.
  if (QTreeWidgetItem* current = tree->currentItem()) {
    current->setExpanded(true);
    edit->setText(QString::fromStdU16String(qn::WindowsPathOf(PathOf(current))));
  }
  ok->setEnabled(!FolderTyped(edit->text()).empty());

  if (dialog.exec() != QDialog::Accepted) return false;
  const fs::path chosen = FolderTyped(edit->text());
  // The caller's path is written only past this point, so a cancelled or refused choice leaves it
  // alone. An accepted folder need not exist yet.
  if (chosen.empty()) return false;
  path = qn::WindowsPathOf(chosen);
  return !path.empty();
}
