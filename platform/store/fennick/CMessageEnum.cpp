#include "CMessageEnum.h"

#include "CFennickMailMessage.h"
#include "FennickCall.h"
#include "MessageState.h"
#include "StoreContext.h"

using qn::store::FaultInjector;

namespace {
constexpr size_t kReadAhead = 16;
}

HRESULT CMessageEnum::Create(std::shared_ptr<qn::store::ContentsSource> source, std::vector<int64_t> keys,
                             std::vector<ULONG> columns, IFennickMailStore* store, IFennickMailFolder* folder,
                             IUnknown** enumerator) {
  CComObject<CMessageEnum>* object = nullptr;
  HRESULT hr = CComObject<CMessageEnum>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_source = std::move(source);
  object->m_keys = std::move(keys);
  object->m_columns = std::move(columns);
  object->m_store = store;
  object->m_folder = folder;
  return qn::fennick::HandOut(object, enumerator);
}

HRESULT CMessageEnum::NextMessage(VARIANT* item) {
  for (;;) {
    if (m_position >= m_keys.size()) return S_FALSE;
    size_t row = m_position;
    HRESULT hr = FaultInjector::Instance().OnRow(qn::store::WalkKind::Messages, static_cast<unsigned>(row));
    if (SUCCEEDED(hr) && m_position >= m_aheadEnd) {
      size_t end = std::min(m_keys.size(), m_position + kReadAhead);
      std::vector<int64_t> keys(m_keys.begin() + static_cast<ptrdiff_t>(m_position),
                                m_keys.begin() + static_cast<ptrdiff_t>(end));
      std::vector<qn::store::TableRow> rows;
      hr = m_source->FetchRows(keys, m_columns, &rows);
      if (SUCCEEDED(hr)) {
        m_ahead.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        m_aheadEnd = end;
      }
    }
    if (FAILED(hr)) {
      // This row is reported once; the next fetch goes on after it.
      ++m_position;
      if (!m_ahead.empty() && m_ahead.front().key == m_keys[row]) m_ahead.pop_front();
      return hr;
    }
    ++m_position;
    if (m_ahead.empty() || m_ahead.front().key != m_keys[row]) continue;  // deleted since the snapshot
    qn::store::TableRow data = std::move(m_ahead.front());
    m_ahead.pop_front();
    // Rows are read a few ahead; one deleted since then is passed over too.
    if (!m_source->Store()->Db()->GetMessage(data.key)) continue;
    auto state = std::make_shared<qn::store::MessageState>(m_source->Store(), data.key, m_source->FolderId(),
                                                           m_columns, data.values);
    CComPtr<IFennickMailMessage> message;
    hr = CFennickMailMessage::Create(state, m_store, m_folder, &message);
    if (FAILED(hr)) return hr;
    FaultInjector::Instance().CountRowFetched();
    item->vt = VT_DISPATCH;
    item->pdispVal = message.Detach();
    return S_OK;
  }
}

STDMETHODIMP CMessageEnum::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  return qn::fennick::Call("IEnumVARIANT::Next", [&]() -> HRESULT {
    if (pCeltFetched) *pCeltFetched = 0;
    if (!rgVar || (celt > 1 && !pCeltFetched)) return E_POINTER;
    std::lock_guard lock(m_lock);
    ULONG fetched = 0;
    while (fetched < celt) {
      VariantInit(&rgVar[fetched]);
      HRESULT hr = NextMessage(&rgVar[fetched]);
      if (hr == S_FALSE) break;
      if (FAILED(hr)) {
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
  std::lock_guard lock(m_lock);
  size_t left = m_keys.size() - m_position;
  m_position += std::min<size_t>(celt, left);
  m_ahead.clear();
  m_aheadEnd = 0;
  return celt <= left ? S_OK : S_FALSE;
}

STDMETHODIMP CMessageEnum::Reset() {
  std::lock_guard lock(m_lock);
  m_position = 0;
  m_ahead.clear();
  m_aheadEnd = 0;
  return S_OK;
}

STDMETHODIMP CMessageEnum::Clone(IEnumVARIANT** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  std::lock_guard lock(m_lock);
  CComPtr<IUnknown> copy;
  HRESULT hr = Create(m_source, m_keys, m_columns, m_store, m_folder, &copy);
  if (FAILED(hr)) return hr;
  hr = copy->QueryInterface(IEnumVARIANT::kIID, reinterpret_cast<void**>(ppEnum));
  if (SUCCEEDED(hr)) (*ppEnum)->Skip(static_cast<ULONG>(m_position));
  return hr;
}
