// An observer sink whose only work is to post `message` to its page: the
// refresh runs after the service's call has returned. The sink knows the page
// weakly; a page gone meanwhile is not told.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

#include "Atl.h"
#include "WindowMessages.h"

template <class Interface>
class CPostingSink : public CComObjectRootEx<CComMultiThreadModel>, public Interface {
 public:
  BEGIN_COM_MAP(CPostingSink)
    COM_INTERFACE_ENTRY(Interface)
  END_COM_MAP()

  STDMETHODIMP put_Changed(VARIANT_BOOL) override {
    if (page) PostWindowMessage(page, message);
    return S_OK;
  }

  QPointer<QObject> page;
  QEvent::Type message = QEvent::None;
};
