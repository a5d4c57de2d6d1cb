// Small routines the service's classes share. A failing call inside raises a
// COM error (CAtlException) that carries its HRESULT.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Atl.h"
#include "DirectoryApi.h"
#include "FileApi.h"
#include "LastError.h"

namespace qn::service {

// Creates an object the way the service creates every object it owns: by
// CLSID with the widest context, run, then queried for I.
template <class I>
CComPtr<I> CreateRunningObject(REFCLSID clsid) {
  CComPtr<IUnknown> unknown;
  qn::Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  qn::Check(OleRun(unknown));
  CComPtr<I> object;
  qn::Check(unknown->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(&object)));
  return object;
}

// Switches processing off. The control refuses a switch while it delivers a
// pass's end to its observers (E_NOTIMPL), which lasts a client call time-out
// a frozen sink at most: the switch is retried, after `pause` each time, until
// the delivery has ended, or until `bound` has passed, when the refusal is the
// answer. A caller whose thread the delivery waits for lets it through in
// `pause`.
template <class Control, class Pause>
HRESULT SwitchOffAfterCompleteDelivery(Control* control, std::chrono::milliseconds bound, Pause pause) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const HRESULT hr = control->put_Active(VARIANT_FALSE);
    if (hr != E_NOTIMPL || std::chrono::steady_clock::now() > deadline) return hr;
    pause();
  }
}

template <class Control>
HRESULT SwitchOffAfterCompleteDelivery(Control* control, std::chrono::milliseconds bound) {
  return SwitchOffAfterCompleteDelivery(control, bound,
                                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

// Calls visit(ItemItf*) for each item of a selection list or collection, in
// its order, through its enumerator (one Next at a time until S_FALSE).
template <class ItemItf, class ListItf, class Visit>
void ForEachItem(ListItf* list, Visit&& visit) {
  if (!list) qn::Check(E_POINTER);
  CComPtr<IUnknown> enumeration;
  qn::Check(list->get__NewEnum(&enumeration));
  if (!enumeration) qn::Check(E_POINTER);
  CComPtr<IEnumVARIANT> items;
  qn::Check(enumeration->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)));
  for (;;) {
    CComVariant element;
    ULONG fetched = 0;
    if (qn::Check(items->Next(1, &element, &fetched)) == S_FALSE || fetched == 0) break;
    if ((element.vt != VT_UNKNOWN && element.vt != VT_DISPATCH) || !element.punkVal) qn::Check(E_UNEXPECTED);
    CComPtr<ItemItf> item;
    qn::Check(element.punkVal->QueryInterface(uuidof<ItemItf>(), reinterpret_cast<void**>(&item)));
    visit(item.p);
  }
}

// A Windows error code (a registry call's result) as an HRESULT.
inline HRESULT FromWin32Status(LONG status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// The exception being handled as the HRESULT a row or a caller records: a COM
// error's failure code; E_UNEXPECTED for a success code or anything else.
inline HRESULT CurrentFailure() {
  try {
    throw;
  } catch (const CAtlException& e) {
    return FAILED(e.m_hr) ? e.m_hr : E_UNEXPECTED;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// VARIANT_TRUE and VARIANT_FALSE are the only booleans a checked setter takes.
// Whether a log folder can be written, as the account that runs the caller:
// the folder is made with its missing parents, and a test file ("KVR...")
// made in it and deleted at once; a failure raises its Windows error.
inline void CheckLogLocation(const std::u16string& location) {
  const int created = SHCreateDirectoryExW(nullptr, location.c_str(), nullptr);
  if (created != ERROR_SUCCESS && created != ERROR_FILE_EXISTS && created != ERROR_ALREADY_EXISTS)
    qn::Check(HRESULT_FROM_WIN32(static_cast<DWORD>(created)));
  std::vector<char16_t> file(MAX_PATH + 1);
  if (GetTempFileNameW(location.c_str(), u"KVR", 0, file.data()) == 0) qn::Check(HRESULT_FROM_WIN32(GetLastError()));
  DeleteFileW(file.data());
}

inline bool IsVariantBool(VARIANT_BOOL value) { return value == VARIANT_TRUE || value == VARIANT_FALSE; }

inline VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace qn::service
