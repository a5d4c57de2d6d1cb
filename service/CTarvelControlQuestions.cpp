// The engine's questions, asked on the worker threads: whether to go on,
// answered by the worker pool's stopping flag, and what to process, answered
// from the selection.
#include "CTarvelControl.h"
#include "SelectionKey.h"
#include "ServiceRoutines.h"

using qn::service::ToVariantBool;

STDMETHODIMP CTarvelControl::QueryContinue(VARIANT_BOOL* pfContinue) {
  if (!pfContinue) return E_POINTER;
  *pfContinue = ToVariantBool(m_workers.QueryContinue());
  return S_OK;
}

STDMETHODIMP CTarvelControl::QueryProcessMailbox(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pStore || !pfProcess) return E_POINTER;
    *pfProcess = ToVariantBool(m_answers.ProcessMailbox(pStore));
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::QueryProcessUser(BSTR bszUserName, BSTR bszServerName, VARIANT_BOOL* pfProcess) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pfProcess) return E_POINTER;
    // Two empty names are the service account's own mailbox, which the
    // administrator selects by its own flag, not by a list entry.
    if (qn::TextUpToNul(bszUserName).empty() && qn::TextUpToNul(bszServerName).empty())
      return get_MyMailboxSelectedForProcessing(pfProcess);
    *pfProcess = ToVariantBool(m_answers.IsUserSelected(bszUserName, bszServerName));
    return S_OK;
  });
}

HRESULT CTarvelControl::AnswerFolderQuestion(IFennickMailStore* pStore, IFennickMailFolder* pFolder, bool subFolders,
                                             VARIANT_BOOL* pfProcess) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pStore || !pFolder || !pfProcess) return E_POINTER;
    *pfProcess = ToVariantBool(m_answers.ProcessFolder(pStore, pFolder, subFolders));
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::QueryProcessFolder(IFennickMailStore* pStore, IFennickMailFolder* pFolder,
                                                VARIANT_BOOL* pfProcess) {
  return AnswerFolderQuestion(pStore, pFolder, false, pfProcess);
}

STDMETHODIMP CTarvelControl::QueryProcessSubFolders(IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder,
                                                    VARIANT_BOOL* pfProcess) {
  return AnswerFolderQuestion(pMailStore, pMailFolder, true, pfProcess);
}
