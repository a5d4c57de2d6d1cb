// CDO's own failure codes (facility ITF), with Windows' numeric values.
#pragma once

#include "Win32Types.h"

// The literals are unsigned because the top bit, which marks a failure, is set; the cast makes
// them negative HRESULTs, for which FAILED is true.
constexpr HRESULT CDO_E_SMTP_SERVER_REQUIRED = static_cast<HRESULT>(0x8004020Au);
constexpr HRESULT CDO_E_RECIPIENT_MISSING = static_cast<HRESULT>(0x8004020Cu);
constexpr HRESULT CDO_E_FROM_MISSING = static_cast<HRESULT>(0x8004020Du);
constexpr HRESULT CDO_E_SENDER_REJECTED = static_cast<HRESULT>(0x8004020Eu);
constexpr HRESULT CDO_E_RECIPIENTS_REJECTED = static_cast<HRESULT>(0x8004020Fu);
constexpr HRESULT CDO_E_SMTP_SEND_FAILED = static_cast<HRESULT>(0x80040211u);
constexpr HRESULT CDO_E_CONNECTION_DROPPED = static_cast<HRESULT>(0x80040212u);
// Also the answer when a connection ends or times out before the logon stage; later it is
// CDO_E_CONNECTION_DROPPED.
constexpr HRESULT CDO_E_FAILED_TO_CONNECT = static_cast<HRESULT>(0x80040213u);
constexpr HRESULT CDO_E_AUTHENTICATION_FAILURE = static_cast<HRESULT>(0x80040215u);
// Credentials refused after AUTH was sent; CDO_E_AUTHENTICATION_FAILURE covers a denial at any
// other stage.
constexpr HRESULT CDO_E_LOGON_FAILURE = static_cast<HRESULT>(0x80040217u);
constexpr HRESULT CDO_E_INVALID_SEND_OPTION = static_cast<HRESULT>(0x80040220u);

// The TLS failures Windows' secure channel reports.
constexpr HRESULT SEC_E_UNTRUSTED_ROOT = static_cast<HRESULT>(0x80090325u);
constexpr HRESULT SEC_E_INTERNAL_ERROR = static_cast<HRESULT>(0x80090304u);
