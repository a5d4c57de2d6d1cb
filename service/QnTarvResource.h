// String-table ids of the service (QnTarv.strings).
#pragma once

#include "Win32Types.h"

// The numbers under which the service's texts are looked up in its string table; each must match
// the id of its entry in QnTarv.strings.
constexpr UINT IDS_SERVICENAME = 100;
constexpr UINT IDS_ACTIVATING_SERVICE = 101;
constexpr UINT IDS_SCANNING_MAILBOX_LIST = 102;
constexpr UINT IDS_DEACTIVATING_SERVICE = 103;
constexpr UINT IDS_CREATING_MAILBOX_PROCESSOR = 104;
constexpr UINT IDS_ENVIRONMENTAL_PROBLEM = 105;
constexpr UINT IDS_WRITING_LOG = 106;
constexpr UINT IDS_PASS_INTERRUPTED = 107;
constexpr UINT IDS_DISPLAYNAME = 202;
constexpr UINT IDS_DESCRIPTION = 203;
