// String-table ids of the transaction library.
#pragma once

// Type words that head each log line.
#define IDS_ERROR 101
#define IDS_WARNING 102
#define IDS_TRANSACTION 103

// The error report and its fallback description.
#define IDS_ERROR_REPORT 104
#define IDS_NO_DESCRIPTION 105

// Recommendations, chosen by error code.
#define IDS_REC_STORE_NOT_OPENED 106
#define IDS_REC_DATA_CORRUPT 107
#define IDS_REC_NOT_SUPPORTED 108
#define IDS_REC_ACCESS_RIGHTS 115
#define IDS_REC_NOT_INSTALLED 116
#define IDS_REC_LOGON_FAILED 121
#define IDS_REC_SERVICES_STOPPED 134
#define IDS_REC_NO_INFORMATION 174
#define IDS_REC_UNEXPECTED 175
#define IDS_REC_REINSTALL_NOINTERFACE 177
#define IDS_REC_REINSTALL_POINTER 178
#define IDS_REC_ACCOUNT_DETAILS 184
#define IDS_REC_VALUE_NOT_FOUND 201
#define IDS_REC_ACT_AS_OS 202
#define IDS_REC_SERVICE_ACCOUNT 212
#define IDS_REC_NO_MAILBOX 216
#define IDS_REC_HIDDEN_FROM_GAL 219
