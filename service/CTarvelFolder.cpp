/*
 * Registers the folder class for creation by CLSID and copies a folder property by property
 * through its COM interface.
 */
#include "CTarvelFolder.h"

#include "ServiceRoutines.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelFolder, CTarvelFolder)

STDMETHODIMP CTarvelFolder::Clone(ITarvelFolder** ppCloneFolder) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!ppCloneFolder) return E_POINTER;
    *ppCloneFolder = nullptr;
    // Owned here until Detach: if a later check throws, the half-filled copy is released and the
    // caller's pointer stays null.
    CComPtr<ITarvelFolder> clone = qn::service::CreateRunningObject<ITarvelFolder>(CLSID_TarvelFolder);
    CComBSTR text;
    qn::Check(get_DisplayName(&text));
    qn::Check(clone->put_DisplayName(text));
    qn::Check(get_Key(&text));
    qn::Check(clone->put_Key(text));
    ProcessingStatus selected = PSNotChecked;
    qn::Check(get_SelectedForProcessing(&selected));
    qn::Check(clone->put_SelectedForProcessing(selected));
    *ppCloneFolder = clone.Detach();
    return S_OK;
  });
}
