// The contents list of a folder. When the enumeration is asked for, the list
// makes a contents table, hands it to its restrictor and then its sorter, and
// enumerates a snapshot of the rows that pass, in their order. Options A to F
// are kept for the caller; the list itself does not depend on them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "FennickObjects.h"
#include "StoreContext.h"
#include "QnMutex.h"

class CFennickMessageList : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IFennickMessageList2> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickMessageList)
  BEGIN_COM_MAP(CFennickMessageList)
    COM_INTERFACE_ENTRY(IFennickMessageList2)
    COM_INTERFACE_ENTRY(IFennickMessageList)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::StoreContext> context, IFennickMailStore* store,
                        IFennickMailFolder* folder, int64_t folderId, IFennickMessageList** list);

  // IFennickMessageList
  STDMETHODIMP put_Restrictor(IMessageListRestrictor* pRestrictor) override;
  STDMETHODIMP get_OptionA(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionA(VARIANT_BOOL newVal) override;
  STDMETHODIMP get_OptionB(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionB(VARIANT_BOOL newVal) override;
  STDMETHODIMP get__NewEnum(IUnknown** ppEnum) override;
  // IFennickMessageList2
  STDMETHODIMP put_Sorter(ITableSorter* pSorter) override;
  STDMETHODIMP AddColumn(ULONG tag) override;
  STDMETHODIMP get_OptionC(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionC(VARIANT_BOOL newVal) override;
  STDMETHODIMP get_OptionD(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionD(VARIANT_BOOL newVal) override;
  STDMETHODIMP get_OptionE(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionE(VARIANT_BOOL newVal) override;
  STDMETHODIMP get_OptionF(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionF(VARIANT_BOOL newVal) override;

 private:
  HRESULT GetOption(const char* operation, int index, VARIANT_BOOL* pVal);
  HRESULT PutOption(const char* operation, int index, VARIANT_BOOL newVal);

  std::shared_ptr<qn::store::StoreContext> m_context;
  CComPtr<IFennickMailStore> m_store;
  CComPtr<IFennickMailFolder> m_folder;
  int64_t m_folderId = 0;
  qn::Mutex m_lock;
  CComPtr<IMessageListRestrictor> m_restrictor QN_GUARDED_BY(m_lock);
  CComPtr<ITableSorter> m_sorter QN_GUARDED_BY(m_lock);
  std::vector<ULONG> m_columns QN_GUARDED_BY(m_lock);
  VARIANT_BOOL m_options[6] QN_GUARDED_BY(m_lock) = {};
};
