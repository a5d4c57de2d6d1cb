// The enumeration of a contents list: a snapshot of the table's rows, in table
// order, whose messages are made when they are reached, with the values the
// restriction and sort order read and the list's columns (a few rows are read
// ahead), so that those values need no opening of the message. Saves, markers and deletions during the walk do not
// disturb it: a row deleted meanwhile is passed over, and a row whose fetch fails is reported once and passed over by
// the next fetch.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "ContentsSource.h"
#include "FennickObjects.h"
#include "TableEngine.h"
#include "QnMutex.h"

class CMessageEnum : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CMessageEnum)
  BEGIN_COM_MAP(CMessageEnum)
    COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::ContentsSource> source,
                        std::shared_ptr<const qn::store::TableSnapshot> snapshot, std::vector<ULONG> columns,
                        IFennickMailStore* store, IFennickMailFolder* folder, IUnknown** enumerator);

  STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
  STDMETHODIMP Skip(ULONG celt) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumVARIANT** ppEnum) override;

 private:
  HRESULT NextMessage(VARIANT* item) QN_REQUIRES(m_lock);

  std::shared_ptr<qn::store::ContentsSource> m_source;
  std::shared_ptr<const qn::store::TableSnapshot> m_snapshot;
  std::vector<ULONG> m_columns;  // the list's columns the snapshot does not carry
  CComPtr<IFennickMailStore> m_store;
  CComPtr<IFennickMailFolder> m_folder;
  qn::Mutex m_lock;
  size_t m_position QN_GUARDED_BY(m_lock) = 0;                    // the next key to hand out
  std::deque<qn::store::TableRow> m_ahead QN_GUARDED_BY(m_lock);  // rows read ahead, from m_position on
  size_t m_aheadEnd QN_GUARDED_BY(m_lock) = 0;                    // the keys read ahead end here
};
