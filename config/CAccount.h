// The place of an account picker on a page: the outside control made by the
// application's control factory, laid out in this widget (named by the
// control's id), its IAccountPicker, and the page's sink on its events,
// advised for the widget's life.
#pragma once

#include <QWidget>

#include "AccountPicker.h"
#include "CAccountEventSink.h"
#include "CComPtr.h"
#include "OCIdl.h"

class CAccount : public QWidget {
  Q_OBJECT

 public:
  // Without a control factory the place stays empty.
  CAccount(UINT controlId, QWidget* parent);
  ~CAccount() override;

  // The control's IAccountPicker: empty when the control offers none
  // (or there is no control); any other failure raises.
  CComPtr<IAccountPicker> Picker() const;
  // Sends the control's events to `handler` on `page`'s thread.
  void Advise(CWizardPage* page, CAccountEventSink::Handler handler);

 private:
  CComPtr<IUnknown> m_control;
  CComPtr<IConnectionPoint> m_point;
  DWORD m_cookie = 0;
};
