/*
 * Wraps one line edit as the picker's widget: the person's typing and finished edits go to the
 * picker object, and text from code comes back through ShowText.
 */
#include "CAccountPickerEdit.h"

#include <QHBoxLayout>

#include "CAccountPicker.h"

namespace qn {

CAccountPickerEdit::CAccountPickerEdit(CAccountPicker* picker, QWidget* parent)
    : QWidget(parent), m_picker(static_cast<IAccountPicker*>(picker)), m_object(picker) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_edit = new QLineEdit(this);
  m_edit->setObjectName(QStringLiteral("accountText"));
  layout->addWidget(m_edit);
  setFocusProxy(m_edit);
  setFocusPolicy(m_edit->focusPolicy());
  // textEdited, unlike textChanged, is not emitted by setText, so ShowText does not echo into
  // OnTextEdited.
  connect(m_edit, &QLineEdit::textEdited, this,
          [this](const QString& text) { m_object->OnTextEdited(text.toStdU16String()); });
  connect(m_edit, &QLineEdit::editingFinished, this, [this] { m_object->OnEditingFinished(); });
  m_object->SetEdit(this);
}

CAccountPickerEdit::~CAccountPickerEdit() = default;

void CAccountPickerEdit::ShowText(const QString& text) {
  // Setting equal text again would still move the cursor to the end.
  if (m_edit->text() != text) m_edit->setText(text);
}

}  // namespace qn
