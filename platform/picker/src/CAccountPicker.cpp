/*
 * Holds the picker's text and options, resolves the text when needed and tells the host through
 * events. New text from the host, the edit or the browser passes through TextChanged, which stores
 * it, marks the cached entry stale and fires event 1. Entry resolves a stale text on demand, while
 * Resolve also compares the outcome with the last one announced and fires 3 or 4 when it differs.
 */
#include "CAccountPicker.h"

#include <QPointer>
#include <vector>

#include "AccountPickerControl.h"
#include "CAccountBrowser.h"
#include "CAccountPickerEdit.h"
#include "CComBSTR.h"
#include "ComGuard.h"
#include "Directory.h"
#include "DirectoryError.h"
#include "OleAuto.h"

namespace qn {

namespace {

HRESULT GetBool(bool value, VARIANT_BOOL* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT GetText(const std::u16string& text, BSTR* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // A null BSTR stands for the empty string, so it counts as a failed allocation only when there
  // was text to copy.
  return *pVal == nullptr && !text.empty() ? E_OUTOFMEMORY : S_OK;
}

std::u16string TextOf(BSTR text) {
  return text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

}  // namespace

STDMETHODIMP CAccountPicker::get_OptionA(VARIANT_BOOL* pVal) { return GetBool(m_rules.acceptAddresses, pVal); }
STDMETHODIMP CAccountPicker::put_OptionA(VARIANT_BOOL newVal) {
  m_rules.acceptAddresses = newVal != VARIANT_FALSE;
  // The rules decide what a text resolves to, so the cached entry is stale. No event fires here; a
  // changed outcome is announced by the next Resolve.
  m_dirty = true;
  return S_OK;
}
STDMETHODIMP CAccountPicker::get_OptionB(VARIANT_BOOL* pVal) { return GetBool(m_rules.matchMail, pVal); }
STDMETHODIMP CAccountPicker::put_OptionB(VARIANT_BOOL newVal) {
  m_rules.matchMail = newVal != VARIANT_FALSE;
  m_dirty = true;
  return S_OK;
}
STDMETHODIMP CAccountPicker::get_OptionC(VARIANT_BOOL* pVal) { return GetBool(m_resolveEachChange, pVal); }
STDMETHODIMP CAccountPicker::put_OptionC(VARIANT_BOOL newVal) {
  // This option changes only when events fire, not what the text resolves to, so the cached entry
  // stays valid.
  m_resolveEachChange = newVal != VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CAccountPicker::get_AccountName(BSTR* pVal) { return GetText(m_text, pVal); }

STDMETHODIMP CAccountPicker::put_AccountName(BSTR newVal) {
  return ComGuard([&] {
    const std::u16string text = TextOf(newVal);
    if (m_edit) m_edit->ShowText(QString::fromStdU16String(text));
    // Text set by the host resolves at once whatever OptionC says, as no leaving of the edit need
    // follow.
    TextChanged(text, true);
  });
}

STDMETHODIMP CAccountPicker::get_ADsPath(BSTR* pVal) {
  // Reading a property may resolve the text but fires nothing; m_lastResolved is left alone, so
  // the next Resolve can still announce the change.
  return ComGuard([&] { return GetText(Entry().distinguishedName, pVal); });
}

STDMETHODIMP CAccountPicker::get_HasMailAddress(VARIANT_BOOL* pVal) {
  return ComGuard([&] { return GetBool(Entry().hasMailAddress, pVal); });
}

STDMETHODIMP CAccountPicker::get_EntryKind(VARIANT_BOOL* pVal) {
  return ComGuard([&] { return GetBool(Entry().literal, pVal); });
}

STDMETHODIMP CAccountPicker::Browse() {
  return ComGuard([&]() -> HRESULT {
    std::vector<DirectoryAccount> accounts;
    try {
      accounts = Directory::Open().ListAccounts();
    } catch (const DirectoryError& error) {
      return error.Result();
    }
    // The object stays alive through the browser even if its host lets go.
    CComPtr<IUnknown> self(static_cast<IAccountPicker*>(this));
    CAccountBrowser browser(std::move(accounts), m_edit ? m_edit->window() : nullptr);
    // S_FALSE is a success code that tells the host nothing was chosen; the text and the entry
    // stay as they were.
    if (browser.exec() != QDialog::Accepted || browser.Chosen().empty()) return S_FALSE;
    if (m_edit) m_edit->ShowText(QString::fromStdU16String(browser.Chosen()));
    TextChanged(browser.Chosen(), true);
    return S_OK;
  });
}

void CAccountPicker::OnTextEdited(const std::u16string& text) { TextChanged(text, m_resolveEachChange); }

void CAccountPicker::OnEditingFinished() { Resolve(); }

void CAccountPicker::TextChanged(const std::u16string& text, bool resolveNow) {
  m_text = text;
  // Set before event 1 fires, so a sink that reads a property during the event gets the entry for
  // the new text.
  m_dirty = true;
  Fire(1, &m_text);
  if (resolveNow) Resolve();
}

const ResolvedEntry& CAccountPicker::Entry() {
  if (m_dirty) {
    m_entry = ResolveAccount(m_text, m_rules);
    m_dirty = false;
  }
  return m_entry;
}

void CAccountPicker::Resolve() {
  const bool resolved = Entry().resolved;
  // Only a change of state is announced: going straight from one resolved account to another fires
  // nothing.
  if (m_lastResolved == resolved) return;
  // Updated before firing, so a sink that causes another Resolve compares with the new state and
  // does not get the same event again.
  m_lastResolved = resolved;
  Fire(resolved ? 3 : 4, nullptr);
}

void CAccountPicker::Fire(DISPID dispid, const std::u16string* text) {
  CComBSTR name;
  VARIANT argument;
  VariantInit(&argument);
  DISPPARAMS params{};
  if (text != nullptr) {
    name = CComBSTR(text->c_str());
    argument.vt = VT_BSTR;
    // The argument only borrows the string that name owns and frees, so it must not be passed to
    // VariantClear.
    argument.bstrVal = name;
    params.rgvarg = &argument;
    params.cArgs = 1;
  }
  // The sinks may release the host, and with it this object, while it fires.
  CComPtr<IUnknown> self(static_cast<IAccountPicker*>(this));
  m_events.ForEachSinkAs<IDispatch>(
      [&](IDispatch* sink) { sink->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr); });
}

PickerControl CreateAccountPicker(QWidget* parent) {
  CComObject<CAccountPicker>* object = nullptr;
  Check(CComObject<CAccountPicker>::CreateInstance(&object));
  PickerControl control;
  // The reference is taken before the edit is built, so the object is released if building the
  // edit throws.
  control.unknown = static_cast<IAccountPicker*>(object);
  control.widget = new CAccountPickerEdit(object, parent);
  return control;
}

}  // namespace qn
