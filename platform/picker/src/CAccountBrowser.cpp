/*
 * Shows the accounts in a list and turns the selected row into the name the picker will use. Each
 * row stores its account's index in m_accounts, so that vector must keep its order once the rows
 * are built. Filter hides rows instead of removing them and moves the selection to a visible one;
 * Choose reads the selection, records the name and closes the dialog.
 */
#include "CAccountBrowser.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "WideString.h"

namespace qn {

namespace {

// The search looks in this same text, so it finds accounts by sAMAccountName and mail address as
// well as by display name.
QString Line(const DirectoryAccount& account) {
  QString line = QString::fromStdU16String(account.displayName) + QStringLiteral("  (") +
                 QString::fromStdU16String(account.samAccountName) + QLatin1Char(')');
  if (!account.mail.empty()) line += QStringLiteral("  ") + QString::fromStdU16String(account.mail);
  return line;
}

}  // namespace

CAccountBrowser::CAccountBrowser(std::vector<DirectoryAccount> accounts, QWidget* parent)
    : QDialog(parent), m_accounts(std::move(accounts)) {
  setObjectName(QStringLiteral("accountBrowser"));
  setWindowTitle(QStringLiteral("Select Account"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("&Search:"), this);
  m_search = new QLineEdit(this);
  m_search->setObjectName(QStringLiteral("search"));
  label->setBuddy(m_search);
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("accounts"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(label);
  layout->addWidget(m_search);
  layout->addWidget(m_list);
  layout->addWidget(buttons);
  for (size_t i = 0; i < m_accounts.size(); ++i) {
    auto* item = new QListWidgetItem(Line(m_accounts[i]), m_list);
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
  // With no accounts there is no row 0 and nothing gets selected, a case Choose has to handle.
  m_list->setCurrentRow(0);
  connect(m_search, &QLineEdit::textChanged, this, &CAccountBrowser::Filter);
  connect(m_list, &QListWidget::itemActivated, this, &CAccountBrowser::Choose);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, this, &CAccountBrowser::Choose);
  // Enter in the search field or the list chooses.
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  m_search->setFocus();
}

void CAccountBrowser::Choose() {
  QListWidgetItem* item = m_list->currentItem();
  // When the search matches nothing there is no row to take, so OK and Enter leave the dialog
  // open.
  if (item == nullptr || item->isHidden()) return;
  const DirectoryAccount& account = m_accounts[static_cast<size_t>(item->data(Qt::UserRole).toInt())];
  // The loop counts the account itself, so 1 means the display name is unique. With two accounts
  // of one name it reaches 2 and the sAMAccountName is used, since the resolver refuses a display
  // name that two accounts share.
  int sameName = 0;
  for (const DirectoryAccount& other : m_accounts)
    if (EqualsIgnoreCase(other.displayName, account.displayName)) ++sameName;
  m_chosen = sameName == 1 ? account.displayName : account.samAccountName;
  accept();
}

void CAccountBrowser::Filter(const QString& text) {
  QListWidgetItem* first = nullptr;
  for (int row = 0; row < m_list->count(); ++row) {
    QListWidgetItem* item = m_list->item(row);
    const bool shown = text.isEmpty() || item->text().contains(text, Qt::CaseInsensitive);
    item->setHidden(!shown);
    if (shown && first == nullptr) first = item;
  }
  // first is still null when no row matches, which clears the selection and so keeps Choose from
  // taking a hidden row.
  m_list->setCurrentItem(first);
}

}  // namespace qn
