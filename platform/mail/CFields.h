// CDO's configuration fields, an ADO-style collection of named values.
#pragma once

#include <mutex>
#include <vector>

#include "Atl.h"
#include "CDO.h"
#include "CField.h"
#include "IDispatchImpl.h"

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
  std::mutex m_mutex;  // guards the list (each field guards its values)
  std::vector<CComPtr<CComObject<CField>>> m_fields;
};
