// The sink of an account picker's events on a page. It is reference counted
// by the picker and knows its page only weakly: an event after the page went
// does nothing. It never acts inside the picker's call: each event is posted
// to the page's thread and handled once the thread is back in its loop.
#pragma once

#include <QPointer>
#include <functional>
#include <string>

#include "AccountPicker.h"
#include "Atl.h"

class CWizardPage;

class CAccountEventSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
 public:
  DECLARE_NOT_AGGREGATABLE(CAccountEventSink)
  BEGIN_COM_MAP(CAccountEventSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IAccountPickerEvents, IDispatch)
  END_COM_MAP()

  // The event's dispatch id, for id 1 the account name, and whether the page
  // had completed its first initialisation when the event was raised (a
  // name set while the page loads is no change of the administrator's).
  using Handler = std::function<void(DISPID, const std::u16string&, bool initialised)>;
  void Bind(CWizardPage* page, Handler handler);

  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override;
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 private:
  QPointer<CWizardPage> m_page;
  Handler m_handler;
};
