// The account picker's widget: the edit in which the account is typed. It
// holds the picker's object for as long as it lives and hands it what the
// person types.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include "CComPtr.h"

namespace qn {

class CAccountPicker;

class CAccountPickerEdit : public QWidget {
  Q_OBJECT

 public:
  CAccountPickerEdit(CAccountPicker* picker, QWidget* parent);
  ~CAccountPickerEdit() override;

  // Shows the text without telling the picker.
  void ShowText(const QString& text);
  QLineEdit* Edit() const { return m_edit; }

 private:
  CComPtr<IUnknown> m_picker;  // keeps the object alive
  CAccountPicker* m_object;
  QLineEdit* m_edit;
};

}  // namespace qn
