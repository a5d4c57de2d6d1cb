// The Exchange store's administration interface and the columns of its
// mailbox tables, with Exchange's names and values.
#pragma once

#include "MapiDefs.h"

// Mailbox-table columns besides PR_DISPLAY_NAME and PR_EMAIL_ADDRESS (which
// holds the mailbox's legacy distinguished name, as Exchange gives it).
#define PR_ACCOUNT_W PROP_TAG(PT_UNICODE, 0x3A00)
#define PR_SMTP_ADDRESS_W PROP_TAG(PT_UNICODE, 0x39FE)

// The administration side of a private or public store (IMsgStore's
// companion on an Exchange server). Slot order is Exchange's.
struct IExchangeManageStore : IUnknown {
  static constexpr IID kIID = {0x559D10B0, 0xA772, 0x11CD, {0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};
  STDMETHOD(CreateStoreEntryID)
  (LPSTR lpszMsgStoreDN, LPSTR lpszMailboxDN, ULONG ulFlags, ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  STDMETHOD(EntryIDFromSourceKey)
  (ULONG cFolderKeySize, BYTE* lpFolderSourceKey, ULONG cMessageKeySize, BYTE* lpMessageSourceKey, ULONG* lpcbEntryID,
   LPENTRYID* lppEntryID) = 0;
  STDMETHOD(GetRights)
  (ULONG cbUserEntryID, LPENTRYID lpUserEntryID, ULONG cbEntryID, LPENTRYID lpEntryID, ULONG* lpulRights) = 0;
  // Every mailbox of the server whose legacy DN lpszServerName is (ANSI text),
  // the system mailboxes included. MAPI_UNICODE: text columns as PT_UNICODE.
  STDMETHOD(GetMailboxTable)(LPSTR lpszServerName, LPMAPITABLE* lppTable, ULONG ulFlags) = 0;
  STDMETHOD(GetPublicFolderTable)(LPSTR lpszServerName, LPMAPITABLE* lppTable, ULONG ulFlags) = 0;

 protected:
  ~IExchangeManageStore() = default;
};
typedef IExchangeManageStore* LPEXCHANGEMANAGESTORE;
inline constexpr const IID& IID_IExchangeManageStore = IExchangeManageStore::kIID;
