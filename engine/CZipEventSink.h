// The event sink of one attachment-processor run on its zip component: it
// announces the attachment's name and hands over the attachment's bytes when
// they are held in memory, and names the stored entry when the source is a
// file. Used on the run's worker thread only, one Compress at a time.
#pragma once

#include <string>

#include "Atl.h"
#include "OCIdl.h"
#include "ZipComponent.h"

class CZipEventSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
 public:
  static constexpr DWORD kNotAdvised = 0xFEFEFEFE;

  BEGIN_COM_MAP(CZipEventSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID_IZipComponentEvents, IDispatch)
  END_COM_MAP()

  // The sink of a new run, created with one reference in *ppSink.
  static HRESULT Create(CComPtr<IDispatch>& object, CZipEventSink** ppSink);

  // Connects to the component's events; E_FAIL when already connected.
  HRESULT Advise(IUnknown* pComponent);
  // Ends the connection (nothing when not connected).
  void Unadvise();
  bool IsAdvised() const { return m_cookie != kNotAdvised; }

  // The attachment of the next Compress: its name and its data.
  void SetName(const std::u16string& name) { m_name = name; }
  void SetSource(IUnknown* pData);
  // Why the source could not be handed over in the last Compress (S_OK when
  // it was, or when it was never asked for).
  HRESULT GetSourceError() const { return m_sourceError; }

  // IDispatch
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 private:
  HRESULT OnQuerySourceName(DISPPARAMS& params);
  HRESULT OnReadSourceData(DISPPARAMS& params);
  HRESULT ReadSource(DISPPARAMS& params);
  HRESULT OnNameStoredFile(DISPPARAMS& params);

  std::u16string m_name;
  IStream* m_source = nullptr;  // no reference: the caller keeps the data alive until Compress returns
  bool m_pending = false;
  HRESULT m_sourceError = S_OK;
  DWORD m_cookie = kNotAdvised;
  CComPtr<IConnectionPoint> m_point;
};
