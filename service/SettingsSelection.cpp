/*
 * Turns the server, mailbox and folder lists into subkeys of a registry snapshot and back. Saving
 * walks a list and appends one subkey per entry; for servers and mailboxes all keys are gathered
 * first, because NameSubKeys can only choose names once it has seen the whole list. Loading builds
 * a complete set of new items from the subkeys and hands them over in one ReplaceItems call, so an
 * error raised while the items are built leaves the list with its old entries. The mailbox
 * functions call the folder functions for the excluded folders nested under each mailbox.
 */
#include "SettingsSelection.h"

#include <limits>
#include <unordered_set>

#include "Atl.h"
#include "MsFormat.h"
#include "Registry.h"
#include "SelectionListContents.h"
#include "ServiceRoutines.h"
#include "WideString.h"

namespace qn::service::settings {

namespace {

constexpr const char16_t* kKeyValue = u"Key";

// A backslash separates the levels of a registry path, so a key holding one cannot serve as a
// single subkey name.
bool FitsOneSubKeyName(const std::u16string& key) {
  return !key.empty() && key.size() <= REG_MAX_KEY_NAME && key.find(u'\\') == std::u16string::npos;
}

// The key an entry's subkey stands for: its "Key" value, of any length, or
// else the subkey's name.
std::u16string EntryKey(const qn::RegTreeSnapshot::SubKey& entry) {
  return CSettingsKey(entry.tree).ReadRegString(kKeyValue, entry.name, std::numeric_limits<size_t>::max());
}

// The caller passes the item's present status as the fallback for a value that is not stored.
ProcessingStatus ReadStatus(const CSettingsKey& key, ProcessingStatus current) {
  return static_cast<ProcessingStatus>(key.ReadRegDword(u"SelectedForProcessing", static_cast<DWORD>(current)));
}

template <class ItemItf>
void SaveStatus(ItemItf* item, qn::RegTreeSnapshot& key) {
  ProcessingStatus status = PSNotChecked;
  qn::Check(item->get_SelectedForProcessing(&status));
  key.SetDword(u"SelectedForProcessing", static_cast<DWORD>(status));
}

template <class ItemItf>
void LoadStatus(ItemItf* item, const CSettingsKey& key) {
  ProcessingStatus status = PSNotChecked;
  qn::Check(item->get_SelectedForProcessing(&status));
  qn::Check(item->put_SelectedForProcessing(ReadStatus(key, status)));
}

// Takes the getter as a pointer to member, so one function serves each text property. The result
// is copied into the string before the CComBSTR frees the BSTR that the getter returned.
template <class Object, class Getter>
std::u16string GetText(Object* object, Getter getter) {
  CComBSTR text;
  qn::Check((object->*getter)(&text));
  return std::u16string(text.View());
}

// A new item of the list's class with that key, in no list yet.
template <class ItemItf>
CComPtr<ItemItf> NewItem(REFCLSID clsid, const std::u16string& key) {
  CComPtr<ItemItf> item = CreateRunningObject<ItemItf>(clsid);
  qn::Check(item->put_Key(CComBSTR(key)));
  return item;
}

template <class ItemItf, class ListItf>
void ReplaceEntries(ListItf* list, const std::vector<CComPtr<ItemItf>>& items) {
  // A failed HRESULT makes Check raise, so the QueryInterface below is not reached with a null
  // list.
  if (!list) qn::Check(E_POINTER);
  CComPtr<ISelectionListContents<ItemItf>> contents;
  qn::Check(list->QueryInterface(uuidof<ISelectionListContents<ItemItf>>(), reinterpret_cast<void**>(&contents)));
  // The raw pointers are borrowed: `items` holds the references and has to outlive the
  // ReplaceItems call.
  std::vector<ItemItf*> raw;
  raw.reserve(items.size());
  for (const auto& item : items) raw.push_back(item.p);
  qn::Check(contents->ReplaceItems(static_cast<ULONG>(raw.size()), raw.data()));
}

// Writes one subkey per entry of a server or mailbox list, named as
// NameSubKeys says, and fills each with fill(item, subkey).
template <class ItemItf, class ListItf, class Fill>
void SaveKeyedEntries(ListItf* list, qn::RegTreeSnapshot& key, Fill&& fill) {
  std::vector<CComPtr<ItemItf>> items;
  std::vector<std::u16string> keys;
  ForEachItem<ItemItf>(list, [&](ItemItf* item) {
    items.emplace_back(item);
    keys.push_back(GetText(item, &ItemItf::get_Key));
  });
  // Both vectors are filled in the same walk, so index i means the same entry in items, keys,
  // named.names and named.madeUp.
  const SubKeyNames named = NameSubKeys(keys);
  key.subKeys.reserve(key.subKeys.size() + items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // The names are distinct as the registry compares them: no look-up needed.
    key.subKeys.push_back({named.names[i], {}});
    // The reference points into key.subKeys and holds only until that vector next grows, so fill
    // must add to the entry and not to the parent key.
    qn::RegTreeSnapshot& entry = key.subKeys.back().tree;
    // An entry named by its own key needs no "Key" value, since EntryKey falls back to the
    // subkey's name.
    if (named.madeUp[i]) entry.SetString(kKeyValue, keys[i]);
    fill(items[i].p, entry);
  }
}

}  // namespace

// Works in two passes, so that a made-up name cannot take the name of a real key further down the
// list. For the keys "#1", "", "A", "a" the first pass keeps "#1" and "A" and sets aside the empty
// key and "a", which folds to "A". The second pass finds "#1" taken, names the empty key "#2" and
// then "a" "#3".
SubKeyNames NameSubKeys(const std::vector<std::u16string>& keys) {
  SubKeyNames named{std::vector<std::u16string>(keys.size()), std::vector<bool>(keys.size(), false)};
  std::unordered_set<std::u16string> taken;  // as the registry folds them
  std::vector<size_t> odd;
  for (size_t i = 0; i < keys.size(); ++i) {
    // The order of the tests matters: a key that does not fit is not entered in `taken`. Of
    // several keys that fold alike the first keeps its name.
    if (FitsOneSubKeyName(keys[i]) && taken.insert(qn::ToUpperOrdinal(keys[i])).second)
      named.names[i] = keys[i];
    else
      odd.push_back(i);
  }
  unsigned number = 0;
  for (size_t i : odd) {
    std::u16string name;
    // The counter runs on across the entries, so a number once tried is not tried again. The names
    // go through the same folding and the same set as the real keys.
    do name = qn::MsFormat(u"#%u", ++number);
    while (!taken.insert(qn::ToUpperOrdinal(name)).second);
    named.names[i] = std::move(name);
    named.madeUp[i] = true;
  }
  return named;
}

void SaveServers(ITarvelServerList* servers, qn::RegTreeSnapshot& key) {
  SaveKeyedEntries<ITarvelServer>(servers, key,
                                  [](ITarvelServer* server, qn::RegTreeSnapshot& entry) { SaveStatus(server, entry); });
}

void LoadServers(ITarvelServerList* servers, const CSettingsKey& key) {
  std::vector<CComPtr<ITarvelServer>> items;
  for (const auto& entry : key.SubKeys()) {
    CComPtr<ITarvelServer> server = NewItem<ITarvelServer>(CLSID_TarvelServer, EntryKey(entry));
    // The new item's own status is the fallback here, not that of an entry now in the list.
    LoadStatus(server.p, CSettingsKey(entry.tree));
    items.push_back(std::move(server));
  }
  ReplaceEntries(servers, items);
}

void SaveMailboxes(ITarvelMailboxList* mailboxes, qn::RegTreeSnapshot& key) {
  SaveKeyedEntries<ITarvelMailbox>(mailboxes, key, [](ITarvelMailbox* mailbox, qn::RegTreeSnapshot& entry) {
    SaveStatus(mailbox, entry);
    entry.SetString(u"Server", GetText(mailbox, &ITarvelMailbox::get_Server));
    CComPtr<ITarvelFolderList> excluded;
    // The folder list belongs to the mailbox and is saved below the mailbox's own subkey, beside
    // its status and server.
    qn::Check(mailbox->get_ExcludedFolders(&excluded));
    SaveFolders(excluded, entry.SubKeyAt(u"Excluded Folders"));
  });
}

void LoadMailboxes(ITarvelMailboxList* mailboxes, const CSettingsKey& key) {
  std::vector<CComPtr<ITarvelMailbox>> items;
  for (const auto& entry : key.SubKeys()) {
    CComPtr<ITarvelMailbox> mailbox = NewItem<ITarvelMailbox>(CLSID_TarvelMailbox, EntryKey(entry));
    const CSettingsKey values(entry.tree);
    LoadStatus(mailbox.p, values);
    const std::u16string server = values.ReadRegString(u"Server", GetText(mailbox.p, &ITarvelMailbox::get_Server));
    qn::Check(mailbox->put_Server(CComBSTR(server)));
    // Without this subkey the new mailbox keeps the folder list it was created with.
    if (const auto excludedKey = values.SubKey(u"Excluded Folders")) {
      CComPtr<ITarvelFolderList> excluded;
      qn::Check(mailbox->get_ExcludedFolders(&excluded));
      LoadFolders(excluded, *excludedKey);
    }
    items.push_back(std::move(mailbox));
  }
  ReplaceEntries(mailboxes, items);
}

// The entry ID is kept as a value and the subkey is merely numbered from 1 in list order, so the
// key's length and characters do not matter here and NameSubKeys is not needed.
void SaveFolders(ITarvelFolderList* folders, qn::RegTreeSnapshot& key) {
  unsigned number = 0;
  ForEachItem<ITarvelFolder>(folders, [&](ITarvelFolder* folder) {
    key.subKeys.push_back({qn::MsFormat(u"Folder%d", ++number), {}});
    qn::RegTreeSnapshot& entry = key.subKeys.back().tree;
    entry.SetString(u"EntryID", GetText(folder, &ITarvelFolder::get_Key));
    entry.SetString(u"DisplayName", GetText(folder, &ITarvelFolder::get_DisplayName));
    SaveStatus(folder, entry);
  });
}

void LoadFolders(ITarvelFolderList* folders, const CSettingsKey& key) {
  std::vector<CComPtr<ITarvelFolder>> items;
  for (const auto& entry : key.SubKeys()) {
    const CSettingsKey values(entry.tree);
    // A folder without a stored "EntryID" is still loaded, with an empty key.
    CComPtr<ITarvelFolder> folder = NewItem<ITarvelFolder>(CLSID_TarvelFolder, values.ReadRegString(u"EntryID", {}));
    LoadStatus(folder.p, values);
    qn::Check(folder->put_DisplayName(CComBSTR(values.ReadRegString(u"DisplayName", {}))));
    items.push_back(std::move(folder));
  }
  ReplaceEntries(folders, items);
}

}  // namespace qn::service::settings
