/*
 * Lists the direct sub-folders of one parent, asking the database afresh for each count and each
 * enumeration, so the two can differ when folders change in between. Columns added first are read
 * into the folder objects as they are made; one added later affects only enumerations started
 * after it.
 */
#include "CFennickFolderList.h"

#include "CFennickMailFolder.h"
#include "CVariantEnum.h"
#include "FennickCall.h"
#include "MapiCode.h"

using qn::fennick::Call;

HRESULT CFennickFolderList::Create(std::shared_ptr<qn::store::StoreContext> context, IFennickMailStore* store,
                                   int64_t parentId, IFennickFolderList** list) {
  CComObject<CFennickFolderList>* object = nullptr;
  HRESULT hr = CComObject<CFennickFolderList>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_context = std::move(context);
  object->m_store = store;
  object->m_parentId = parentId;
  return qn::fennick::HandOut(object, list);
}

STDMETHODIMP CFennickFolderList::AddColumn(ULONG tag) {
  return Call("IFennickFolderList::AddColumn", [&]() -> HRESULT {
    // A tag whose property id is null names no property, so it could never be looked up.
    if (PROP_ID(tag) == PROP_ID_NULL) return MAPI_E_INVALID_PARAMETER;
    qn::MutexScope lock(m_lock);
    m_columns.push_back(tag);
    return S_OK;
  });
}

STDMETHODIMP CFennickFolderList::get_Count(LONG* pCount) {
  return Call("IFennickFolderList::get_Count", [&]() -> HRESULT {
    if (!pCount) return E_POINTER;
    *pCount = static_cast<LONG>(m_context->Db()->ChildFolders(m_parentId).size());
    return S_OK;
  });
}

STDMETHODIMP CFennickFolderList::get__NewEnum(IUnknown** ppEnum) {
  return Call("IFennickFolderList::get__NewEnum", [&]() -> HRESULT {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<ULONG> columns;
    {
      // The lock covers only this copy, so AddColumn on another thread can neither change the
      // vector being walked nor wait for the database.
      qn::MutexScope lock(m_lock);
      columns = m_columns;
    }
    std::vector<CComVariant> items;
    for (qn::store::FolderRecord& record : m_context->Db()->ChildFolders(m_parentId)) {
      qn::store::PropMap row;
      // Must come before the record is moved away below. A missing value is stored too, which
      // spares the folder a second look in the database.
      for (ULONG tag : columns) row[PROP_ID(tag)] = CFennickMailFolder::FolderProperty(*m_context, record, tag);
      CComPtr<IFennickMailFolder> folder;
      HRESULT hr = CFennickMailFolder::Create(m_context, m_store, std::move(record), std::move(row), &folder);
      if (FAILED(hr)) return hr;
      items.emplace_back(static_cast<IDispatch*>(folder.p));
    }
    return CVariantEnum::Create(std::move(items), qn::store::WalkKind::Folders, ppEnum);
  });
}
