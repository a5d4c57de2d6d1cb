// The selection sections of the saved configuration: the servers, the
// mailboxes with their excluded folders, and the public folders. A server's or
// mailbox's subkey is named by its key; a key the registry cannot hold as one
// subkey name of its own (empty, longer than 255 characters, holding a
// backslash, or equal to an earlier key once the registry folds its case) is
// kept under a made-up name with the key in the REG_SZ value "Key", which the
// reader prefers to the subkey's name. Loading replaces a list's entries with
// the saved ones in one step. Every function raises a COM error on failure.
#pragma once

#include <string>
#include <vector>

#include "CSettingsKey.h"
#include "QnTarvLib.h"
#include "RegTreeSnapshot.h"

namespace qn::service::settings {

// The subkey name of each key, in order; madeUp[i] tells that names[i] is
// not the key itself.
struct SubKeyNames {
  std::vector<std::u16string> names;
  std::vector<bool> madeUp;
};
SubKeyNames NameSubKeys(const std::vector<std::u16string>& keys);

// The entries of "Servers".
void SaveServers(ITarvelServerList* servers, qn::RegTreeSnapshot& key);
void LoadServers(ITarvelServerList* servers, const CSettingsKey& key);

// The mailbox entries of "Mailboxes".
void SaveMailboxes(ITarvelMailboxList* mailboxes, qn::RegTreeSnapshot& key);
void LoadMailboxes(ITarvelMailboxList* mailboxes, const CSettingsKey& key);

// Folder entries "Folder1", "Folder2", ... (the number is not read back).
void SaveFolders(ITarvelFolderList* folders, qn::RegTreeSnapshot& key);
void LoadFolders(ITarvelFolderList* folders, const CSettingsKey& key);

}  // namespace qn::service::settings
