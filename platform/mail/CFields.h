// CDO's configuration fields, an ADO-style collection of named values.
#pragma once

#include <vector>

#include "Atl.h"
#include "CDO.h"
#include "CField.h"
#include "IDispatchImpl.h"
#include "QnMutex.h"

// Item by name (compared without case) adds a field with an empty value the
// first time the name is asked for, so that Item(name).Value = x sets it;
// Item by number is the position from 0. Update commits every field's value.
class CFields : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<Fields> {
 public:
  BEGIN_COM_MAP(CFields)
    COM_INTERFACE_ENTRY(Fields)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Fields
  STDMETHODIMP get_Count(LONG* c) override;
  STDMETHODIMP get_Item(VARIANT Index, Field** ppvObject) override;
  STDMETHODIMP Update() override;

 private:
  qn::Mutex m_mutex;
  // Each field guards its own values.
  std::vector<CComPtr<CComObject<CField>>> m_fields QN_GUARDED_BY(m_mutex);
};
