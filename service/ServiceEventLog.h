// The service's error lines in the Application event log, under its own
// source: what an administrator is to find where tarvel-ctl and the event
// viewer show the service's last records.
#pragma once

#include <string>

#include "Win32Types.h"

namespace qn::service {

// The event source of the service, its service name.
inline constexpr char16_t kEventSource[] = u"QnTarv";

// One error line; a line that cannot be written is lost without a word (the
// caller's own failure, if any, is reported all the same).
void ReportServiceError(const std::u16string& text) noexcept;

// "0x80070005 Access is denied.": the code and the system's text for it.
std::u16string CodeAndText(HRESULT hr);

}  // namespace qn::service
