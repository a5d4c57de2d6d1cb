// One named configuration value of CDO's Fields collection.
#pragma once

#include <string>

#include "Atl.h"
#include "CDO.h"
#include "IDispatchImpl.h"
#include "QnMutex.h"

// Value is what was last put; UnderlyingValue what the collection's last
// Update committed. Created only by CFields.
class CField : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<Field> {
 public:
  BEGIN_COM_MAP(CField)
    COM_INTERFACE_ENTRY(Field)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  void Init(std::u16string_view name) { m_name.assign(name); }
  const std::u16string& FieldName() const { return m_name; }  // fixed after Init
  void Commit();

  // Field
  STDMETHODIMP get_Value(VARIANT* pvar) override;
  STDMETHODIMP put_Value(VARIANT Val) override;
  STDMETHODIMP get_Name(BSTR* pbstr) override;
  STDMETHODIMP get_UnderlyingValue(VARIANT* pvar) override;

 private:
  qn::Mutex m_mutex;
  // Set when the field is made, before it is shared: not guarded.
  std::u16string m_name;
  CComVariant m_value QN_GUARDED_BY(m_mutex);
  CComVariant m_committed QN_GUARDED_BY(m_mutex);
};
