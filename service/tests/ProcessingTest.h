// The fixture of the tests that switch processing on and off over a small
// organisation in the test's own process: the service's profile, one-off
// mode, an observer recording the control's notifications, the progress
// object, and the rows of the normal transaction manager.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CNotificationRecorder.h"
#include "ServiceOrganisationTest.h"

class ProcessingTest : public ServiceOrganisationTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Switches off once the delivery of a Complete that the test waited for
  // has returned (until then a switch is refused with E_NOTIMPL).
  HRESULT SwitchOff();

  struct Row {
    std::u16string title;
    TransactionStatus status = TSPending;
    HRESULT hr = S_OK;  // its "HRESULT" property, when it has one
  };
  // Every row of the normal manager, in order.
  std::vector<Row> Rows();

  // Sets a REG_DWORD of the product key, or removes it for nothing.
  static void SetProductDword(const char16_t* name, std::optional<DWORD> value);

  CComPtr<CComObject<CNotificationRecorder>> m_recorder;
  ULONG m_connection = 0;
  CComPtr<ITarvelProgress> m_progress;
};
