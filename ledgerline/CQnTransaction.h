// One recorded step of the system's work: a numbered, timed event with a
// title, an optional text, a status and a bag of named properties.
#pragma once

#include <map>
#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "CQnObserverMap.h"
#include "LedgerlineLib.h"
#include "LedgerlineLib_info.h"
#include "IDispatchImpl.h"

// Free-threaded. Its own observers are told of each status change at once,
// on the thread that sets the status and outside every lock, so an observer
// may call back into the transaction; a failing observer makes the status
// change answer the failure (the status stays set).
class CQnTransaction : public CComObjectRootEx<CComMultiThreadModel>,
                       public CComCoClass<CQnTransaction, &CLSID_QnTransaction>,
                       public IDispatchImpl<IQnTransaction2> {
 public:
  DECLARE_REGISTRY_CLASS(u"QnTransaction Class", u"Qnm.QnTransaction.1", u"Qnm.QnTransaction", u"Free")

  BEGIN_COM_MAP(CQnTransaction)
    COM_INTERFACE_ENTRY(IQnTransaction)
    COM_INTERFACE_ENTRY(IQnTransaction2)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT FinalConstruct();
  // The id of the transaction made last in the process (0: none yet); the next one's is higher.
  static ULONG LastIdGiven();
  void FinalRelease();

  // IQnTransaction
  STDMETHOD(get_Id)(ULONG* pVal) override;
  STDMETHOD(get_Text)(BSTR* pVal) override;
  STDMETHOD(put_Text)(BSTR newVal) override;
  STDMETHOD(get_Status)(TransactionStatus* pVal) override;
  STDMETHOD(put_Status)(TransactionStatus newVal) override;
  STDMETHOD(get_Time)(DATE* pVal) override;
  STDMETHOD(Observe)(IQnTransactionObserver* pObserver, ULONG* pulConnection) override;
  STDMETHOD(Unobserve)(ULONG ulConnection) override;
  STDMETHOD(get_Title)(BSTR* pVal) override;
  STDMETHOD(put_Title)(BSTR newVal) override;
  STDMETHOD(Close)() override;

  // IQnTransaction2
  STDMETHOD(get_Property)(BSTR bszKey, VARIANT* pVal) override;
  STDMETHOD(put_Property)(BSTR bszKey, VARIANT newVal) override;

 private:
  HRESULT GetText(const std::u16string& field, BSTR* pVal);
  void PutText(std::u16string& field, BSTR newVal);

  std::u16string Text QN_GUARDED_BY(ObjectLock);
  std::u16string Title QN_GUARDED_BY(ObjectLock);
  DATE Time = 0;
  // Whether the creation time survived its conversion to a date; the date is
  // handed out either way.
  bool m_timeValid = true;
  LONG Status QN_GUARDED_BY(ObjectLock) = TSPending;
  ULONG Id = 0;
  CQnObserverMap<IQnTransactionObserver> Observers{ObjectLock};
  CMTLock PropertyLock;
  std::map<std::u16string, CComVariant> Properties QN_GUARDED_BY(PropertyLock);
  CMTLock ObjectLock;
};
