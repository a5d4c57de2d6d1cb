// What the control's roles (the work list's build, the workers) do through
// the control's COM face: the service's own rows, in the manager of the
// current mode, and the mail store of a session on the service's profile.
// A failing call raises a COM error, except in LogErrorById.
#pragma once

#include "Atl.h"
#include "LedgerlineLib.h"
#include "QnTarvLib.h"

namespace qn::service {

// A new row of the mode's manager titled with a string of the table.
CComPtr<IQnTransaction2> StartTransaction(ITarvelControl* control, UINT titleId);
// A TSError row: the HRESULT as the row's "HRESULT".
void SetTransactionError(IQnTransaction2* row, HRESULT hr);
// A TSError row titled with a string of the table; nothing when it cannot be
// recorded.
void LogErrorById(ITarvelControl* control, UINT id, HRESULT hr) noexcept;
// The mail store of a new session logged on to the service's profile.
CComPtr<IFennickMailStore> NewSessionStore(ITarvelControl* control);

}  // namespace qn::service
