/*
 * Answers yes to each question the engine asks and keeps a set of the folders asked about.
 * QueryProcessFolder adds entry ids, FoldersAsked gives the set's size and ResetCounts empties it.
 * These three take m_foldersLock, since worker threads may ask while the progress text is being
 * made.
 */
#include "CDriverHost.h"

CComPtr<CComObject<CDriverHost>> CDriverHost::Create() {
  CComObject<CDriverHost>* raw = nullptr;
  if (FAILED(CComObject<CDriverHost>::CreateInstance(&raw))) return {};
  // CreateInstance hands the object over without a reference; this pointer takes the first one.
  return CComPtr<CComObject<CDriverHost>>(raw);
}

HRESULT CDriverHost::Answer(VARIANT_BOOL* answer, bool yes) {
  if (!answer) return E_POINTER;
  *answer = yes ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CDriverHost::QueryContinue(VARIANT_BOOL* pfContinue) { return Answer(pfContinue, true); }

// The job selects the whole organisation: each mailbox and each folder of the
// work list is processed, none is excluded.
STDMETHODIMP CDriverHost::QueryProcessMailbox(IFennickMailStore*, VARIANT_BOOL* pfProcess) {
  return Answer(pfProcess, true);
}

size_t CDriverHost::FoldersAsked() const {
  std::scoped_lock lock(m_foldersLock);
  return m_folders.size();
}

void CDriverHost::ResetCounts() {
  std::scoped_lock lock(m_foldersLock);
  m_folders.clear();
}

STDMETHODIMP CDriverHost::QueryProcessFolder(IFennickMailStore*, IFennickMailFolder* pMailFolder,
                                             VARIANT_BOOL* pfProcess) {
  CComBSTR entryId;
  // A folder whose entry id cannot be read is left out of the count but still gets a yes.
  if (pMailFolder && SUCCEEDED(pMailFolder->get_EntryID(&entryId)) && entryId) {
    std::scoped_lock lock(m_foldersLock);
    m_folders.emplace(entryId.m_str, entryId.Length());
  }
  return Answer(pfProcess, true);
}

STDMETHODIMP CDriverHost::QueryProcessUser(BSTR, BSTR, VARIANT_BOOL* pfProcess) { return Answer(pfProcess, true); }

STDMETHODIMP CDriverHost::QueryProcessSubFolders(IFennickMailStore*, IFennickMailFolder*, VARIANT_BOOL* pfProcess) {
  return Answer(pfProcess, true);
}
