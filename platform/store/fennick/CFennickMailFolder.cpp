/*
 * Answers for one folder from a record taken at creation, so its name, class and entry id stay as
 * they were then, while counts and stored properties are read from the database when asked for,
 * unless the row already holds them. Create takes the record and such a row; CreateById looks the
 * record up and passes an empty row. DeleteItems works in batches: it lets the progress sink judge
 * each item, deletes the accepted ones in one database call and then reports those really deleted.
 */
#include "CFennickMailFolder.h"

#include "CFennickFolderList.h"
#include "CFennickMessageList.h"
#include "FennickCall.h"
#include "FennickInternal.h"
#include "MapiCode.h"
#include "MapiTags.h"
#include "PropVariant.h"
#include "StoreText.h"

using qn::fennick::Call;
using qn::store::PropValue;

namespace {

// Items deleted per DeleteItems call; the caller may stop between batches.
constexpr ULONG kDeleteBatch = 100;

// Each pair of digits makes one byte: "4F" gives 4 * 16 + 15 = 79. The digits are not checked, so
// the text must be hexadecimal, and a last digit without a partner is dropped.
std::vector<uint8_t> HexBytes(const std::u16string& hex) {
  std::vector<uint8_t> bytes;
  // Clearing bit 0x20 folds lower case into upper: 'a' is 0x61, becomes 0x41, and less 'A' plus 10
  // gives 10.
  auto digit = [](char16_t c) { return c <= u'9' ? c - u'0' : (c & ~0x20) - u'A' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return bytes;
}

}  // namespace

HRESULT CFennickMailFolder::Create(std::shared_ptr<qn::store::StoreContext> context, IFennickMailStore* store,
                                   qn::store::FolderRecord record, qn::store::PropMap row,
                                   IFennickMailFolder** folder) {
  CComObject<CFennickMailFolder>* object = nullptr;
  HRESULT hr = CComObject<CFennickMailFolder>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_context = std::move(context);
  object->m_store = store;
  object->m_record = std::move(record);
  object->m_row = std::move(row);
  return qn::fennick::HandOut(object, folder);
}

HRESULT CFennickMailFolder::CreateById(std::shared_ptr<qn::store::StoreContext> context, IFennickMailStore* store,
                                       int64_t folderId, IFennickMailFolder** folder) {
  auto record = context->Db()->GetFolder(folderId);
  // The id may outlive its folder, so a missing record is answered as a deleted object.
  if (!record) return MAPI_E_OBJECT_DELETED;
  return Create(std::move(context), store, *record, {}, folder);
}

// Only the id half of the tag picks the case; the type half is applied by get_Property when it
// converts the value. A property that is neither computed here nor stored comes back as a missing
// value.
PropValue CFennickMailFolder::FolderProperty(qn::store::StoreContext& context, const qn::store::FolderRecord& record,
                                             ULONG tag) {
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_DISPLAY_NAME_W):
      return PropValue::Text(record.displayName);
    case PROP_ID(PR_CONTAINER_CLASS_W):
      // An empty class counts as a missing property here, whereas get_ContainerClass answers an
      // empty string.
      return record.containerClass.empty() ? PropValue() : PropValue::Text(record.containerClass);
    case PROP_ID(PR_ENTRYID):
      return PropValue::Binary(HexBytes(record.entryId));
    case PROP_ID(PR_CONTENT_COUNT):
      return PropValue::Long(context.Db()->ContentCount(record.id));
    case PROP_ID(PR_SUBFOLDERS):
      return PropValue::Bool(!context.Db()->ChildFolders(record.id).empty());
    default: {
      auto props = context.Db()->FolderProps(record.id);
      auto it = props.find(PROP_ID(tag));
      return it == props.end() ? PropValue() : it->second;
    }
  }
}

STDMETHODIMP CFennickMailFolder::get_EntryID(BSTR* pEntryId) {
  return Call("IFennickMailFolder::get_EntryID", [&]() -> HRESULT {
    if (!pEntryId) return E_POINTER;
    return CComBSTR(m_record.entryId.c_str()).CopyTo(pEntryId);
  });
}

STDMETHODIMP CFennickMailFolder::get_DisplayName(BSTR* pName) {
  return Call("IFennickMailFolder::get_DisplayName", [&]() -> HRESULT {
    if (!pName) return E_POINTER;
    return CComBSTR(m_record.displayName.c_str()).CopyTo(pName);
  });
}

STDMETHODIMP CFennickMailFolder::get_ContainerClass(BSTR* pClass) {
  return Call("IFennickMailFolder::get_ContainerClass", [&]() -> HRESULT {
    if (!pClass) return E_POINTER;
    return CComBSTR(m_record.containerClass.c_str()).CopyTo(pClass);
  });
}

STDMETHODIMP CFennickMailFolder::get_Property(ULONG tag, VARIANT* pValue) {
  return Call("IFennickMailFolder::get_Property", [&]() -> HRESULT {
    if (!pValue) return E_POINTER;
    // A value read for a list column wins over a fresh read, so a content count fetched that way
    // stays as it was when the enumeration began.
    auto row = m_row.find(PROP_ID(tag));
    PropValue value = row != m_row.end() ? row->second : FolderProperty(*m_context, m_record, tag);
    return qn::fennick::PropToVariant(value, PROP_TYPE(tag), pValue);
  });
}

STDMETHODIMP CFennickMailFolder::get_MailStore(IFennickMailStore** ppStore) {
  return Call("IFennickMailFolder::get_MailStore", [&]() -> HRESULT {
    if (!ppStore) return E_POINTER;
    return m_store.CopyTo(ppStore);
  });
}

STDMETHODIMP CFennickMailFolder::get_Session(IFennickMailSession** ppSession) {
  return Call("IFennickMailFolder::get_Session", [&]() -> HRESULT {
    if (!ppSession) return E_POINTER;
    *ppSession = nullptr;
    return m_store->get_Session(ppSession);
  });
}

STDMETHODIMP CFennickMailFolder::get_SubFolders(IFennickFolderList** ppList) {
  return Call("IFennickMailFolder::get_SubFolders", [&]() -> HRESULT {
    if (!ppList) return E_POINTER;
    *ppList = nullptr;
    return CFennickFolderList::Create(m_context, m_store, m_record.id, ppList);
  });
}

STDMETHODIMP CFennickMailFolder::get_Messages(IFennickMessageList** ppList) {
  return Call("IFennickMailFolder::get_Messages", [&]() -> HRESULT {
    if (!ppList) return E_POINTER;
    *ppList = nullptr;
    return CFennickMessageList::Create(m_context, m_store, this, m_record.id, ppList);
  });
}

// Takes at most one batch from the enumerator and answers S_FALSE while more may follow, S_OK once
// the enumerator has run out. With 250 good items three calls answer S_FALSE, S_FALSE and S_OK;
// with exactly 100 the first answers S_FALSE and a second, finding nothing, S_OK.
STDMETHODIMP CFennickMailFolder::DeleteItems(IEnumVARIANT* pItems, IMailProcessingProgress* pProgress) {
  return Call("IFennickMailFolder2::DeleteItems", [&]() -> HRESULT {
    if (!pItems || !pProgress) return E_POINTER;
    HRESULT failure = S_OK;  // the first failure of a fetch or a callback, answered at the end
    bool exhausted = false;
    std::vector<CComPtr<IUnknown>> accepted;
    std::vector<int64_t> ids;
    // The limit counts elements taken, not items accepted, so skipped rows and failed fetches use
    // it up too and an enumerator that keeps failing cannot hold the loop forever.
    for (ULONG taken = 0; taken < kDeleteBatch; ++taken) {
      CComVariant element;
      ULONG fetched = 0;
      HRESULT hr = pItems->Next(1, &element, &fetched);
      if (FAILED(hr)) {
        if (SUCCEEDED(failure)) failure = hr;
        continue;  // the enumerator has moved past that row
      }
      if (hr == S_FALSE || fetched == 0) {
        exhausted = true;
        break;
      }
      if (element.vt != VT_DISPATCH && element.vt != VT_UNKNOWN) continue;
      // IDispatch derives from IUnknown, so punkVal serves both variant types. The smart pointer
      // takes its own reference, which keeps the item alive after the variant is cleared.
      CComPtr<IUnknown> item = element.punkVal;
      CComQIPtr<IFennickMessageState> state(item);
      CComQIPtr<IFennickPropertyAccess> access(item);
      if (!state || !access) continue;  // not one of our messages
      // An item that belongs to another folder is passed over and not deleted.
      if (state->State()->FolderId() != m_record.id) continue;
      CComVariant submit;
      hr = access->GetProperty(PR_CLIENT_SUBMIT_TIME, &submit);
      // Starts as true, so a sink that succeeds without setting its answer has accepted the item.
      VARIANT_BOOL accept = VARIANT_TRUE;
      if (SUCCEEDED(hr))
        hr = submit.vt == VT_EMPTY ? pProgress->QueryUndatedItem(item, &accept)
                                   : pProgress->QueryItemByDate(item, &accept);
      if (FAILED(hr)) {
        if (SUCCEEDED(failure)) failure = hr;
        continue;  // an item nobody could judge stays
      }
      if (accept == VARIANT_FALSE) continue;
      state->State()->SavedSize();  // read now: the progress sink may ask for it once the item is gone
      accepted.push_back(item);
      ids.push_back(state->State()->Id());
    }
    // Runs even after a recorded failure: items already accepted are still deleted.
    std::vector<int64_t> deleted = m_context->Db()->DeleteMessages(ids);
    // Steps through both lists together, relying on the deleted ids coming back in the order they
    // were passed. With ids 5, 7, 9 and deleted 5, 9, the sink hears of the first and third items
    // and the second is skipped.
    for (size_t i = 0, d = 0; i < accepted.size() && d < deleted.size(); ++i) {
      if (ids[i] != deleted[d]) continue;  // gone before we came to it
      ++d;
      HRESULT hr = pProgress->OnItemProcessed(accepted[i]);
      if (FAILED(hr) && SUCCEEDED(failure)) failure = hr;
    }
    // A recorded failure takes the place of the S_OK or S_FALSE answer, though items may have been
    // deleted.
    if (FAILED(failure)) return failure;
    return exhausted ? S_OK : S_FALSE;
  });
}
