// The account picker control: a widget in which an account of the machine's
// directory is typed or chosen, driven through IAccountPicker and raising
// _IAccountPickerEvents (dispatch ids 1: the text changed, with the text;
// 3: it resolves to an entry; 4: it no longer does) through a connection
// point.
//
// Resolution of the typed text, letter case aside: "DOMAIN\sam", the
// sAMAccountName and the user principal name first, then the display name,
// then (with OptionB) the mail address. With OptionA a text that resolves to
// no account but has the form of an SMTP address is an entry of its own:
// EntryKind is then VARIANT_TRUE and the text is the address. With OptionC
// events 3 and 4 follow every change of the text; without it they follow
// leaving the edit or Enter. Any property read resolves the current text.
#pragma once

#include <QWidget>

#include "AccountPicker.h"
#include "CComPtr.h"

namespace qn {

struct PickerControl {
  QWidget* widget = nullptr;  // owned by the parent given
  CComPtr<IUnknown> unknown;  // the control's object, alive while held
};

// Builds a picker as a child of `parent`.
PickerControl CreateAccountPicker(QWidget* parent);

}  // namespace qn
