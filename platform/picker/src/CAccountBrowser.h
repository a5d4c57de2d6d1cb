// The account picker's browser: the directory's accounts in a list that a
// search field narrows; Enter or OK chooses the selected one.
#pragma once

#include <QDialog>
#include <vector>

#include "DirectoryAccount.h"

class QLineEdit;
class QListWidget;

namespace qn {

class CAccountBrowser : public QDialog {
  Q_OBJECT

 public:
  CAccountBrowser(std::vector<DirectoryAccount> accounts, QWidget* parent);

  // The chosen account as the picker shows it: its display name, or its
  // sAMAccountName when another account has the same display name; empty
  // before OK.
  std::u16string Chosen() const { return m_chosen; }

 private:
  void Choose();
  void Filter(const QString& text);

  std::vector<DirectoryAccount> m_accounts;
  std::u16string m_chosen;
  QLineEdit* m_search;
  QListWidget* m_list;
};

}  // namespace qn
