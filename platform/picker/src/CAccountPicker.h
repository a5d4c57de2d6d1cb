// The account picker's object: the IAccountPicker its host calls and the
// connection point of its events. It lives on the GUI thread with its edit
// (CAccountPickerEdit), which holds it; it knows the edit only weakly.
#pragma once

#include <QPointer>
#include <string>

#include "AccountPicker.h"
#include "AccountResolution.h"
#include "ConnectionPointContainer.h"
#include "IDispatchImpl.h"

#include "Atl.h"

namespace qn {

class CAccountPickerEdit;

class CAccountPicker : public CComObjectRootEx<CComMultiThreadModel>,
                       public IDispatchImpl<IAccountPicker>,
                       public ConnectionPointContainer {
 public:
  DECLARE_NOT_AGGREGATABLE(CAccountPicker)
  BEGIN_COM_MAP(CAccountPicker)
    COM_INTERFACE_ENTRY(IAccountPicker)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  void SetEdit(CAccountPickerEdit* edit) { m_edit = edit; }

  // IAccountPicker
  STDMETHODIMP get_OptionA(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionA(VARIANT_BOOL newVal) override;
  STDMETHODIMP get_OptionB(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionB(VARIANT_BOOL newVal) override;
  STDMETHODIMP get_OptionC(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_OptionC(VARIANT_BOOL newVal) override;
  STDMETHODIMP get_AccountName(BSTR* pVal) override;
  STDMETHODIMP put_AccountName(BSTR newVal) override;
  STDMETHODIMP get_ADsPath(BSTR* pVal) override;
  STDMETHODIMP get_HasMailAddress(VARIANT_BOOL* pVal) override;
  STDMETHODIMP get_EntryKind(VARIANT_BOOL* pVal) override;
  // E_ABORT-free: a cancelled browser answers S_FALSE; a directory that
  // cannot be read answers its error.
  STDMETHODIMP Browse() override;

  // From the edit: the person changed the text, or left the edit.
  void OnTextEdited(const std::u16string& text);
  void OnEditingFinished();

 private:
  // Takes the text as the current one and tells the sinks.
  void TextChanged(const std::u16string& text, bool resolveNow);
  const ResolvedEntry& Entry();
  void Resolve();
  void Fire(DISPID dispid, const std::u16string* text);

  std::u16string m_text;
  ResolutionRules m_rules;
  bool m_resolveEachChange = false;  // OptionC
  bool m_dirty = true;
  std::optional<bool> m_lastResolved;  // what events 3 and 4 last said
  ResolvedEntry m_entry;
  QPointer<CAccountPickerEdit> m_edit;
  ConnectionPoint& m_events = AddConnectionPoint(DIID__IAccountPickerEvents);
};

}  // namespace qn
