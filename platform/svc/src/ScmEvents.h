// The manager's own entries in the System log (source "Service Control
// Manager"), with the event ids and insertion strings Windows uses, and the
// texts they read as.
#pragma once

#include <string>
#include <string_view>

#include "EventLog.h"
#include "Win32Types.h"

namespace qn::svc {

inline constexpr std::u16string_view kScmSource = u"Service Control Manager";
constexpr DWORD kEventStartFailed = 7000;
constexpr DWORD kEventConnectTimeout = 7009;
constexpr DWORD kEventTerminated = 7034;
constexpr DWORD kEventStateChanged = 7036;
constexpr DWORD kEventLogonFailed = 7038;

// "The <name> service entered the running/stopped state."
void LogStateChanged(std::u16string_view displayName, bool running);
void LogStartFailed(std::u16string_view displayName, DWORD error);
void LogConnectTimeout(std::u16string_view displayName, DWORD timeoutMs);
void LogTerminated(std::u16string_view displayName, int64_t times);
void LogLogonFailed(std::u16string_view name, std::u16string_view account, DWORD error);

// The system's text of an error code, without its line break.
std::u16string ErrorText(DWORD error);

}  // namespace qn::svc
