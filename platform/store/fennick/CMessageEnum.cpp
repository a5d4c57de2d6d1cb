/*
 * Walks a shared snapshot of message keys and makes mail objects from them as the caller reaches
 * them. Next fills its slots through NextMessage, which refills m_ahead in batches from the
 * ContentsSource and joins those values to the snapshot's own. m_position, m_ahead and m_aheadEnd
 * belong together under m_lock: the queue may only hold rows from m_position on, so Skip and Reset
 * empty it. Clone shares the snapshot but reads ahead for itself.
 */
#include "CMessageEnum.h"

#include <algorithm>

#include "CFennickMailMessage.h"
#include "FennickCall.h"
#include "MessageState.h"
#include "StoreContext.h"

using qn::store::FaultInjector;

namespace {
constexpr size_t kReadAhead = 16;
}

HRESULT CMessageEnum::Create(std::shared_ptr<qn::store::ContentsSource> source,
                             std::shared_ptr<const qn::store::TableSnapshot> snapshot, std::vector<ULONG> columns,
                             IFennickMailStore* store, IFennickMailFolder* folder, IUnknown** enumerator) {
  CComObject<CMessageEnum>* object = nullptr;
  HRESULT hr = CComObject<CMessageEnum>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_source = std::move(source);
  // Only the property id counts, not the type: 0x0037001E is dropped when the snapshot has
  // 0x0037001F. This must come before the snapshot is moved away below.
  std::erase_if(columns, [&](ULONG tag) {
    return std::any_of(snapshot->tags.begin(), snapshot->tags.end(),
                       [tag](ULONG t) { return PROP_ID(t) == PROP_ID(tag); });
  });
  object->m_snapshot = std::move(snapshot);
  object->m_columns = std::move(columns);
  object->m_store = store;
  object->m_folder = folder;
  return qn::fennick::HandOut(object, enumerator);
}

HRESULT CMessageEnum::NextMessage(VARIANT* item) {
  const auto& rows = m_snapshot->rows;
  for (;;) {
    if (m_position >= rows.size()) return S_FALSE;
    size_t row = m_position;
    int64_t key = rows[row].key;
    HRESULT hr = FaultInjector::Instance().OnRow(qn::store::WalkKind::Messages, static_cast<unsigned>(row));
    // A refill happens only once the last batch is used up: positions 0 to 15, then 16 to 31. If
    // the fetch at 16 fails, m_aheadEnd stays at 16 and the next call asks for 17 to 32.
    if (SUCCEEDED(hr) && !m_columns.empty() && m_position >= m_aheadEnd) {
      size_t end = std::min(rows.size(), m_position + kReadAhead);
      std::vector<int64_t> keys;
      for (size_t i = m_position; i < end; ++i) keys.push_back(rows[i].key);
      std::vector<qn::store::TableRow> fetched;
      hr = m_source->FetchRows(keys, m_columns, &fetched);
      if (SUCCEEDED(hr)) {
        m_ahead.assign(std::make_move_iterator(fetched.begin()), std::make_move_iterator(fetched.end()));
        m_aheadEnd = end;
      }
    }
    if (FAILED(hr)) {
      // This row is reported once; the next fetch goes on after it.
      ++m_position;
      // An injected fault can hit a row already read ahead; left in the queue, it would make the
      // following rows look deleted.
      if (!m_ahead.empty() && m_ahead.front().key == key) m_ahead.pop_front();
      return hr;
    }
    ++m_position;
    // Copies, because the snapshot is shared with clones and walked again after Reset.
    std::vector<ULONG> tags = m_snapshot->tags;
    std::vector<qn::store::PropValue> values = rows[row].values;
    if (!m_columns.empty()) {
      // Fetched rows are matched by key, so a front with another key belongs to a later row and
      // stays queued.
      if (m_ahead.empty() || m_ahead.front().key != key) continue;  // deleted since the snapshot
      tags.insert(tags.end(), m_columns.begin(), m_columns.end());
      auto& fetched = m_ahead.front().values;
      values.insert(values.end(), std::make_move_iterator(fetched.begin()), std::make_move_iterator(fetched.end()));
      m_ahead.pop_front();
    }
    // Rows are read ahead; one deleted since then is passed over too.
    if (!m_source->Store()->Db()->GetMessage(key)) continue;
    auto state = std::make_shared<qn::store::MessageState>(m_source->Store(), key, m_source->FolderId(), tags, values);
    CComPtr<IFennickMailMessage> message;
    hr = CFennickMailMessage::Create(state, m_store, m_folder, &message);
    if (FAILED(hr)) return hr;
    FaultInjector::Instance().CountRowFetched();
    item->vt = VT_DISPATCH;
    // The caller's VARIANT takes over the reference.
    item->pdispVal = message.Detach();
    return S_OK;
  }
}

STDMETHODIMP CMessageEnum::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  return qn::fennick::Call("IEnumVARIANT::Next", [&]() -> HRESULT {
    if (pCeltFetched) *pCeltFetched = 0;
    // Only a caller asking for at most one item may leave out the count.
    if (!rgVar || (celt > 1 && !pCeltFetched)) return E_POINTER;
    qn::MutexScope lock(m_lock);
    ULONG fetched = 0;
    while (fetched < celt) {
      VariantInit(&rgVar[fetched]);
      HRESULT hr = NextMessage(&rgVar[fetched]);
      if (hr == S_FALSE) break;
      if (FAILED(hr)) {
        // Items before the failed row stay valid and are the caller's to clear, so their number is
        // told with the error.
        if (pCeltFetched) *pCeltFetched = fetched;
        return hr;
      }
      ++fetched;
    }
    if (pCeltFetched) *pCeltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  });
}

STDMETHODIMP CMessageEnum::Skip(ULONG celt) {
  qn::MutexScope lock(m_lock);
  // m_position never passes the row count, so this cannot wrap. With 4 rows left, Skip(10) moves
  // to the end and answers S_FALSE.
  size_t left = m_snapshot->rows.size() - m_position;
  m_position += std::min<size_t>(celt, left);
  m_ahead.clear();
  m_aheadEnd = 0;
  return celt <= left ? S_OK : S_FALSE;
}

STDMETHODIMP CMessageEnum::Reset() {
  qn::MutexScope lock(m_lock);
  m_position = 0;
  m_ahead.clear();
  m_aheadEnd = 0;
  return S_OK;
}

STDMETHODIMP CMessageEnum::Clone(IEnumVARIANT** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  qn::MutexScope lock(m_lock);
  CComPtr<IUnknown> copy;
  HRESULT hr = Create(m_source, m_snapshot, m_columns, m_store, m_folder, &copy);
  if (FAILED(hr)) return hr;
  hr = copy->QueryInterface(IEnumVARIANT::kIID, reinterpret_cast<void**>(ppEnum));
  // The copy starts at row 0 and is moved to this one's place; its Skip takes the copy's own lock,
  // not the one held here.
  if (SUCCEEDED(hr)) (*ppEnum)->Skip(static_cast<ULONG>(m_position));
  return hr;
}
