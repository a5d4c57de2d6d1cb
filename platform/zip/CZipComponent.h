// The zip component: compresses one source into one archive file per Compress
// and raises IZipComponentEvents to its advised sinks meanwhile.
#pragma once

#include <mutex>
#include <string>

#include "ConnectionPointContainer.h"
#include "IDispatchImpl.h"
#include "ZipComponent.h"

#include "Atl.h"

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
  std::mutex m_mutex;  // guards the settings below
  LONG m_compressionLevel = 6;
  LONG m_settingA = 0;
  std::u16string m_sourceFile;
  std::u16string m_archiveFile;
  qn::ConnectionPoint& m_events = AddConnectionPoint(DIID_IZipComponentEvents);
};
