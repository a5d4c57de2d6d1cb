// The wizard-completed flag, read and written in the caller's process, so
// that the configuration program can choose between the first-cycle wizard
// and the maintenance sheet before it contacts the service.
#pragma once

#include "Atl.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTarvelControlLite : public CComObjectRootEx<CComMultiThreadModel>,
                           public CComCoClass<CTarvelControlLite, &CLSID_TarvelControlLite>,
                           public IDispatchImpl<ITarvelControlLite> {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelControlLite Class", u"Qn.TarvelControlLite.1", u"Qn.TarvelControlLite", u"Free")

  BEGIN_COM_MAP(CTarvelControlLite)
    COM_INTERFACE_ENTRY(ITarvelControlLite)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // The product key and the value; the service's control writes the same value.
  static constexpr const char16_t* kProductKey = u"Software\\Quenmar Ltd\\Tarvel";
  static constexpr const char16_t* kValueName = u"WizardComplete";

  STDMETHOD(get_WizardCompleted)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_WizardCompleted)(VARIANT_BOOL newVal) override;
};
