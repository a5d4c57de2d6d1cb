/*
 * Collects the settings of a contents list and turns them into an enumeration on request. The
 * setters only store their values under m_lock; get__NewEnum copies restrictor, sorter and columns
 * under that lock and then works on the copies. A setting changed during an enumeration therefore
 * takes effect with the next one. The options share one array, and each getter and setter pair
 * names its slot by a fixed index.
 */
#include "CFennickMessageList.h"

#include "CMapiTable.h"
#include "CMessageEnum.h"
#include "ContentsSource.h"
#include "FennickCall.h"
#include "MapiCode.h"
#include "TableEngine.h"

using qn::fennick::Call;

// The list holds references to its store and folder and passes both on to each enumerator. The
// rows are chosen by folderId alone, so it has to be the id of `folder`.
HRESULT CFennickMessageList::Create(std::shared_ptr<qn::store::StoreContext> context, IFennickMailStore* store,
                                    IFennickMailFolder* folder, int64_t folderId, IFennickMessageList** list) {
  CComObject<CFennickMessageList>* object = nullptr;
  HRESULT hr = CComObject<CFennickMessageList>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_context = std::move(context);
  object->m_store = store;
  object->m_folder = folder;
  object->m_folderId = folderId;
  return qn::fennick::HandOut(object, list);
}

// Replaces the previous restrictor; null removes it, and the enumeration then skips that step.
STDMETHODIMP CFennickMessageList::put_Restrictor(IMessageListRestrictor* pRestrictor) {
  return Call("IFennickMessageList::put_Restrictor", [&]() -> HRESULT {
    qn::MutexScope lock(m_lock);
    m_restrictor = pRestrictor;
    return S_OK;
  });
}

STDMETHODIMP CFennickMessageList::put_Sorter(ITableSorter* pSorter) {
  return Call("IFennickMessageList2::put_Sorter", [&]() -> HRESULT {
    qn::MutexScope lock(m_lock);
    m_sorter = pSorter;
    return S_OK;
  });
}

// Columns add up in call order and duplicates are kept; the list has no way to remove one. Only
// the id part of the tag is checked: 0x0000001F is refused because its id is 0, whatever its type.
STDMETHODIMP CFennickMessageList::AddColumn(ULONG tag) {
  return Call("IFennickMessageList2::AddColumn", [&]() -> HRESULT {
    if (PROP_ID(tag) == PROP_ID_NULL) return MAPI_E_INVALID_PARAMETER;
    qn::MutexScope lock(m_lock);
    m_columns.push_back(tag);
    return S_OK;
  });
}

// The index is not checked, so callers must pass 0 to 5, the slots of m_options. An option that
// was never set reads as VARIANT_FALSE, since the array starts zeroed.
HRESULT CFennickMessageList::GetOption(const char* operation, int index, VARIANT_BOOL* pVal) {
  return Call(operation, [&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    qn::MutexScope lock(m_lock);
    *pVal = m_options[index];
    return S_OK;
  });
}

HRESULT CFennickMessageList::PutOption(const char* operation, int index, VARIANT_BOOL newVal) {
  return Call(operation, [&]() -> HRESULT {
    // Only -1 and 0 are accepted. A caller passing 1 for true gets E_INVALIDARG and the old value
    // stays.
    if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
    qn::MutexScope lock(m_lock);
    m_options[index] = newVal;
    return S_OK;
  });
}

STDMETHODIMP CFennickMessageList::get_OptionA(VARIANT_BOOL* p) {
  return GetOption("IFennickMessageList::get_OptionA", 0, p);
}
STDMETHODIMP CFennickMessageList::put_OptionA(VARIANT_BOOL v) {
  return PutOption("IFennickMessageList::put_OptionA", 0, v);
}
STDMETHODIMP CFennickMessageList::get_OptionB(VARIANT_BOOL* p) {
  return GetOption("IFennickMessageList::get_OptionB", 1, p);
}
STDMETHODIMP CFennickMessageList::put_OptionB(VARIANT_BOOL v) {
  return PutOption("IFennickMessageList::put_OptionB", 1, v);
}
STDMETHODIMP CFennickMessageList::get_OptionC(VARIANT_BOOL* p) {
  return GetOption("IFennickMessageList2::get_OptionC", 2, p);
}
STDMETHODIMP CFennickMessageList::put_OptionC(VARIANT_BOOL v) {
  return PutOption("IFennickMessageList2::put_OptionC", 2, v);
}
STDMETHODIMP CFennickMessageList::get_OptionD(VARIANT_BOOL* p) {
  return GetOption("IFennickMessageList2::get_OptionD", 3, p);
}
STDMETHODIMP CFennickMessageList::put_OptionD(VARIANT_BOOL v) {
  return PutOption("IFennickMessageList2::put_OptionD", 3, v);
}
STDMETHODIMP CFennickMessageList::get_OptionE(VARIANT_BOOL* p) {
  return GetOption("IFennickMessageList2::get_OptionE", 4, p);
}
STDMETHODIMP CFennickMessageList::put_OptionE(VARIANT_BOOL v) {
  return PutOption("IFennickMessageList2::put_OptionE", 4, v);
}
STDMETHODIMP CFennickMessageList::get_OptionF(VARIANT_BOOL* p) {
  return GetOption("IFennickMessageList2::get_OptionF", 5, p);
}
STDMETHODIMP CFennickMessageList::put_OptionF(VARIANT_BOOL v) {
  return PutOption("IFennickMessageList2::put_OptionF", 5, v);
}

STDMETHODIMP CFennickMessageList::get__NewEnum(IUnknown** ppEnum) {
  return Call("IFennickMessageList::get__NewEnum", [&]() -> HRESULT {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // These copies hold their own references, so a put_ call from another thread cannot release a
    // callback while it is in use.
    CComPtr<IMessageListRestrictor> restrictor;
    CComPtr<ITableSorter> sorter;
    std::vector<ULONG> columns;
    {
      // The lock covers only the copying. A callback can thus call the setters of this same list
      // without meeting a lock its own thread already holds.
      qn::MutexScope lock(m_lock);
      restrictor = m_restrictor;
      sorter = m_sorter;
      columns = m_columns;
    }
    // Source and engine are new for each enumeration, so a restriction or sort order from one does
    // not carry over to the next.
    auto source = std::make_shared<qn::store::ContentsSource>(m_context, m_folderId);
    auto engine = std::make_shared<qn::store::TableEngine>(source);
    // The callbacks get the table before any row is read; no lock is held meanwhile.
    CComPtr<IMAPITable> table;
    // The table shares `engine`, which is how a restriction or sort made through it reaches the
    // snapshot below.
    HRESULT hr = CMapiTable::Create(engine, &table);
    if (FAILED(hr)) return hr;
    // The restrictor runs before the sorter, whichever was set first. A failure in either ends the
    // call with its code and leaves *ppEnum null.
    if (restrictor && FAILED(hr = restrictor->Restrict(table))) return hr;
    if (sorter && FAILED(hr = sorter->Sort(table))) return hr;
    std::shared_ptr<const qn::store::TableSnapshot> snapshot;
    // Must follow both callbacks: a snapshot taken earlier would miss their restriction and order.
    // The enumerator receives this const snapshot, not the engine.
    if (FAILED(hr = engine->Snapshot(&snapshot))) return hr;
    return CMessageEnum::Create(source, std::move(snapshot), std::move(columns), m_store, m_folder, ppEnum);
  });
}
