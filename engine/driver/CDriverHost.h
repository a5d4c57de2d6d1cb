// The service's answers to the engine's questions while the main job runs:
// every mailbox, folder and subfolder of the work list is selected and the
// run always goes on. It also counts the folders the engine asks about, each
// once however many processors relay the question, which the progress line
// shows.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "Atl.h"
#include "QnTarvelLib.h"

class CDriverHost : public CComObjectRootEx<CComMultiThreadModel>, public ITVMailboxProcessorAdvise {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CDriverHost)
    COM_INTERFACE_ENTRY(ITVMailboxProcessorAdvise)
  END_COM_MAP()

  static CComPtr<CComObject<CDriverHost>> Create();

  size_t FoldersAsked() const;
  void ResetCounts();

  STDMETHOD(QueryContinue)(VARIANT_BOOL* pfContinue) override;
  STDMETHOD(QueryProcessMailbox)(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessFolder)
  (IFennickMailStore* pStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessUser)(BSTR bszUserName, BSTR bszServerName, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessSubFolders)
  (IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;

 private:
  static HRESULT Answer(VARIANT_BOOL* answer, bool yes);

  mutable std::mutex m_foldersLock;
  std::set<std::u16string> m_folders;  // entry ids, under m_foldersLock
};
