// The zip component: compresses one source into one archive file per Compress
// and raises IZipComponentEvents to its advised sinks meanwhile.
#pragma once

#include <string>

#include "ConnectionPointContainer.h"
#include "IDispatchImpl.h"
#include "ZipComponent.h"

#include "Atl.h"
#include "QnMutex.h"

// Free-threaded. The settings are guarded by a lock that Compress does not
// hold while the sinks are called, so a sink may read or change them (a
// change applies to the next Compress).
class CZipComponent : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CZipComponent, &CLSID_ZipComponent>,
                      public IDispatchImpl<IZipComponent>,
                      public qn::ConnectionPointContainer {
 public:
  DECLARE_REGISTRY_CLASS(u"ZipComponent Class", u"Qn.ZipComponent.1", u"Qn.ZipComponent", u"Both")
  BEGIN_COM_MAP(CZipComponent)
    COM_INTERFACE_ENTRY(IZipComponent)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  // IZipComponent
  STDMETHODIMP get_CompressionLevel(LONG* pVal) override;
  STDMETHODIMP put_CompressionLevel(LONG newVal) override;  // E_INVALIDARG outside 0-9
  STDMETHODIMP get_SettingA(LONG* pVal) override;
  STDMETHODIMP put_SettingA(LONG newVal) override;
  STDMETHODIMP get_SourceFile(BSTR* pVal) override;
  STDMETHODIMP put_SourceFile(BSTR newVal) override;
  STDMETHODIMP get_ArchiveFile(BSTR* pVal) override;
  STDMETHODIMP put_ArchiveFile(BSTR newVal) override;
  STDMETHODIMP Compress(LONG* pResult) override;
  STDMETHODIMP GetResultText(LONG result, LONG reserved, BSTR* pText) override;

 private:
  qn::Mutex m_mutex;
  LONG m_compressionLevel QN_GUARDED_BY(m_mutex) = 6;
  LONG m_settingA QN_GUARDED_BY(m_mutex) = 0;
  std::u16string m_sourceFile QN_GUARDED_BY(m_mutex);
  std::u16string m_archiveFile QN_GUARDED_BY(m_mutex);
  qn::ConnectionPoint& m_events = AddConnectionPoint(DIID_IZipComponentEvents);
};
