/*
 * Gives each test a control with a new profile, one-off mode and a recorder observing it, and
 * afterwards switches processing off before the observer is withdrawn. Switching off repeats the
 * call while it is answered with E_NOTIMPL and returns the first other result. Rows are copied out
 * of the manager's enumeration, so they stay usable after the manager has changed.
 */
#include "ProcessingTest.h"

#include <thread>

#include "CTarvelControl.h"
#include "Registry.h"

void ProcessingTest::SetUp() {
  ServiceOrganisationTest::SetUp();
  ASSERT_EQ(S_OK, m_control->CreateProfile());
  ASSERT_EQ(S_OK, m_control->put_ContinuousMode(VARIANT_FALSE));
  m_recorder = CNotificationRecorder::Make(m_control);
  ASSERT_EQ(S_OK, m_control->Observe(m_recorder, &m_connection));
  ASSERT_EQ(S_OK, m_control->get_Progress(&m_progress));
}

void ProcessingTest::TearDown() {
  // A test may already have released the control itself, which leaves nothing to switch off.
  if (m_control) {
    SwitchOff();
    m_control->Unobserve(m_connection);
  }
  m_progress.Release();
  ServiceOrganisationTest::TearDown();
}

HRESULT ProcessingTest::SwitchOff() {
  HRESULT hr = E_NOTIMPL;
  while ((hr = m_control->put_Active(VARIANT_FALSE)) == E_NOTIMPL) std::this_thread::yield();
  return hr;
}

std::vector<ProcessingTest::Row> ProcessingTest::Rows() {
  std::vector<Row> found;
  CComPtr<IQnTransactionManager> manager;
  EXPECT_EQ(S_OK, m_control->get_TransactionManager(&manager));
  CComPtr<IUnknown> all;
  EXPECT_EQ(S_OK, manager->get_Transactions(&all));
  CComQIPtr<IEnumVARIANT> rows(all);
  // Next overwrites the variant without freeing it, so each turn ends by clearing it.
  for (CComVariant element; rows && rows->Next(1, &element, nullptr) == S_OK; element.Clear()) {
    CComQIPtr<IQnTransaction2> transaction(element.punkVal);
    if (!transaction) continue;
    Row row;
    CComBSTR title;
    transaction->get_Title(&title);
    row.title = title.View();
    transaction->get_Status(&row.status);
    CComVariant code;
    // Rows without a VT_I4 code keep S_OK.
    if (SUCCEEDED(transaction->get_Property(CComBSTR(u"HRESULT"), &code)) && code.vt == VT_I4) row.hr = code.lVal;
    found.push_back(row);
  }
  return found;
}

void ProcessingTest::SetProductDword(const char16_t* name, std::optional<DWORD> value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, KEY_SET_VALUE, &key));
  RegDeleteValueW(key, name);
  if (value) RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD));
  RegCloseKey(key);
}
