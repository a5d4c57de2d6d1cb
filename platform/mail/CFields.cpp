/*
 * Keeps fields in the order they were first asked for and finds them by name or by position.
 * Asking for an unknown name appends a field, so a lookup can raise the count. The collection's
 * mutex covers the list, while each field locks its own values.
 */
#include "CFields.h"

#include "WideString.h"

namespace {

// ADO's "Item cannot be found in the collection" (adErrItemNotFound).
constexpr HRESULT kItemNotFound = static_cast<HRESULT>(0x800A0CC1u);

}  // namespace

STDMETHODIMP CFields::get_Count(LONG* c) {
  if (!c) return E_POINTER;
  qn::MutexScope lock(m_mutex);
  *c = static_cast<LONG>(m_fields.size());
  return S_OK;
}

STDMETHODIMP CFields::get_Item(VARIANT Index, Field** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  return qn::ComGuard([&]() -> HRESULT {
    const VARIANT* index = &Index;
    while (index->vt == (VT_BYREF | VT_VARIANT)) index = index->pvarVal;
    qn::MutexScope lock(m_mutex);
    // Strings are handled as names before any conversion, so "0" asks for a field called 0, not
    // for the first position.
    if (index->vt == VT_BSTR || index->vt == (VT_BYREF | VT_BSTR)) {
      const BSTR name = index->vt == VT_BSTR ? index->bstrVal : *index->pbstrVal;
      const std::u16string_view view(name ? name : u"", SysStringLen(name));
      if (view.empty()) return E_INVALIDARG;
      for (const auto& field : m_fields) {
        if (qn::EqualsIgnoreCase(field->FieldName(), view)) return field.QueryInterface(ppvObject);
      }
      CComObject<CField>* created = nullptr;
      qn::Check(CComObject<CField>::CreateInstance(&created));
      // Takes the first reference at once, so the field is released if Init or push_back throws.
      CComPtr<CComObject<CField>> field(created);
      field->Init(view);
      m_fields.push_back(field);
      return field.QueryInterface(ppvObject);
    }
    CComVariant position;
    if (FAILED(position.ChangeType(VT_I4, index))) return E_INVALIDARG;
    // With three fields, 0 to 2 are found and 3 is not.
    if (position.lVal < 0 || static_cast<size_t>(position.lVal) >= m_fields.size()) return kItemNotFound;
    return m_fields[position.lVal].QueryInterface(ppvObject);
  });
}

STDMETHODIMP CFields::Update() {
  qn::MutexScope lock(m_mutex);
  // Takes each field's mutex while holding the collection's; code that locks both must keep this
  // order.
  for (const auto& field : m_fields) field->Commit();
  return S_OK;
}
