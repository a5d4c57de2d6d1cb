// The service's answers to the engine's questions while the main job runs:
// every mailbox, folder and subfolder of the work list is selected and the
// run always goes on. It also counts the folders the engine asks about, which
// the progress line shows.
#pragma once

#include <atomic>

#include "Atl.h"
#include "QnTarvelLib.h"

class CDriverHost : public CComObjectRootEx<CComMultiThreadModel>, public ITVMailboxProcessorAdvise {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CDriverHost)
    COM_INTERFACE_ENTRY(ITVMailboxProcessorAdvise)
  END_COM_MAP()

  static CComPtr<CComObject<CDriverHost>> Create();

  LONG FoldersAsked() const { return m_folders; }
  void ResetCounts() { m_folders = 0; }

  STDMETHOD(QueryContinue)(VARIANT_BOOL* pfContinue) override;
  STDMETHOD(QueryProcessMailbox)(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessFolder)
  (IFennickMailStore* pStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessUser)(BSTR bszUserName, BSTR bszServerName, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessSubFolders)
  (IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;

 private:
  static HRESULT Answer(VARIANT_BOOL* answer, bool yes);

  std::atomic<LONG> m_folders{0};
};
