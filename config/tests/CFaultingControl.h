// The service's control as a page sees it, with faults: every call goes on to
// the real control except that the configuration save can be made to fail
// and, when told, the control reports processing as active and records the
// switches of processing instead of making them.
#pragma once

#include <vector>

#include "Atl.h"
#include "QnTarvLib.h"

// Set real before handing the object out: the forwarding methods use it without a check. The flags
// are read at each call, so a test can switch a fault on or off while a page already holds the
// control.
class CFaultingControl : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelControl {
 public:
  // QueryInterface answers for the two listed interfaces and IUnknown. Any other interface of the
  // real control is refused here and not passed on, so a caller cannot get round the faults that
  // way.
  BEGIN_COM_MAP(CFaultingControl)
    COM_INTERFACE_ENTRY(ITarvelControl)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  CComPtr<ITarvelControl> real;
  // Tested with FAILED, so a success code such as S_FALSE does not replace the result: the save
  // then goes to the real control and its own result is returned.
  HRESULT saveResult = S_OK;  // a failure fails SaveConfiguration without saving
  bool processing = false;    // Active answers TRUE, put_Active is only recorded
  // The switches asked for while processing is true, in call order. Calls passed on to the real
  // control are not entered.
  std::vector<VARIANT_BOOL> activeSwitches;

  // The four IDispatch methods are not forwarded. Callers have to use the interface's own methods;
  // a late-bound call by name gets E_NOTIMPL.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // A made failure returns before the real control is reached, so what is saved stays as it was,
  // while changes already made to the live objects remain in them.
  STDMETHODIMP SaveConfiguration() override { return FAILED(saveResult) ? saveResult : real->SaveConfiguration(); }
  // While processing is true the answer stays VARIANT_TRUE, even after a recorded
  // put_Active(VARIANT_FALSE). A page that waits for the switch to take effect would not see it
  // happen.
  STDMETHODIMP get_Active(VARIANT_BOOL* pVal) override {
    if (!processing) return real->get_Active(pVal);
    *pVal = VARIANT_TRUE;
    return S_OK;
  }
  // With processing set, the switch is noted and reported as done, and the real service keeps its
  // state. A test reads activeSwitches to see what the page asked for.
  STDMETHODIMP put_Active(VARIANT_BOOL newVal) override {
    if (!processing) return real->put_Active(newVal);
    activeSwitches.push_back(newVal);
    return S_OK;
  }

  // The objects handed out from here on are the real control's own. What a page changes through
  // them reaches the service directly and is not seen by this class.
  STDMETHODIMP get_TransactionManager(IQnTransactionManager** p) override { return real->get_TransactionManager(p); }
  STDMETHODIMP get_Servers(ITarvelServerList** p) override { return real->get_Servers(p); }
  STDMETHODIMP get_PublicFolders(ITarvelFolderList** p) override { return real->get_PublicFolders(p); }
  STDMETHODIMP get_AttachmentProcessor(ITVAttachmentProcessor** p) override { return real->get_AttachmentProcessor(p); }
  STDMETHODIMP get_BestPractises(ITVBestPractises** p) override { return real->get_BestPractises(p); }
  STDMETHODIMP get_Logging(ITVLogging** p) override { return real->get_Logging(p); }
  // Still forwarded when saving is made to fail, so a page can bring the service back to its saved
  // configuration after the failure.
  STDMETHODIMP LoadConfiguration() override { return real->LoadConfiguration(); }
  STDMETHODIMP get_AnalysisMode(VARIANT_BOOL* p) override { return real->get_AnalysisMode(p); }
  STDMETHODIMP put_AnalysisMode(VARIANT_BOOL v) override { return real->put_AnalysisMode(v); }
  STDMETHODIMP get_ContinuousMode(VARIANT_BOOL* p) override { return real->get_ContinuousMode(p); }
  STDMETHODIMP put_ContinuousMode(VARIANT_BOOL v) override { return real->put_ContinuousMode(v); }
  STDMETHODIMP get_Mailboxes(ITarvelMailboxList** p) override { return real->get_Mailboxes(p); }
  STDMETHODIMP get_ServiceContextClassFactory(IServiceContextClassFactory** p) override {
    return real->get_ServiceContextClassFactory(p);
  }
  STDMETHODIMP get_PublicFoldersSelectedForProcessing(ProcessingStatus* p) override {
    return real->get_PublicFoldersSelectedForProcessing(p);
  }
  STDMETHODIMP put_PublicFoldersSelectedForProcessing(ProcessingStatus v) override {
    return real->put_PublicFoldersSelectedForProcessing(v);
  }
  // Observers register with the real control, and the cookie is the one it gave out, so Unobserve
  // has to go to the same object. A switch that was only recorded gives the real control nothing
  // to notify about.
  STDMETHODIMP Observe(ITarvelControlObserver* o, ULONG* c) override { return real->Observe(o, c); }
  STDMETHODIMP Unobserve(ULONG c) override { return real->Unobserve(c); }
  STDMETHODIMP get_Statistics(ITVStatistics** p) override { return real->get_Statistics(p); }
  STDMETHODIMP get_MailboxProcessors(IUnknown** p) override { return real->get_MailboxProcessors(p); }
  STDMETHODIMP get_Progress(ITarvelProgress** p) override { return real->get_Progress(p); }
  STDMETHODIMP get_WizardCompleted(VARIANT_BOOL* p) override { return real->get_WizardCompleted(p); }
  STDMETHODIMP put_WizardCompleted(VARIANT_BOOL v) override { return real->put_WizardCompleted(v); }
  STDMETHODIMP get_Volatile(VARIANT_BOOL* p) override { return real->get_Volatile(p); }
  STDMETHODIMP put_Volatile(VARIANT_BOOL v) override { return real->put_Volatile(v); }
  STDMETHODIMP get_Activated(VARIANT_BOOL* p) override { return real->get_Activated(p); }
  STDMETHODIMP put_Activated(VARIANT_BOOL v) override { return real->put_Activated(v); }
  STDMETHODIMP get_ProfileName(BSTR* p) override { return real->get_ProfileName(p); }
  STDMETHODIMP put_ProfileName(BSTR v) override { return real->put_ProfileName(v); }
  STDMETHODIMP CreateProfile() override { return real->CreateProfile(); }
  STDMETHODIMP DeleteProfile() override { return real->DeleteProfile(); }
  STDMETHODIMP get_MailSession(IFennickMailSession2** p) override { return real->get_MailSession(p); }
  STDMETHODIMP get_MyMailboxSelectedForProcessing(VARIANT_BOOL* p) override {
    return real->get_MyMailboxSelectedForProcessing(p);
  }
  STDMETHODIMP put_MyMailboxSelectedForProcessing(VARIANT_BOOL v) override {
    return real->put_MyMailboxSelectedForProcessing(v);
  }
};
