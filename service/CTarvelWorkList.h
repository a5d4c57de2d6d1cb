// The work list of a run and its cursor: the candidates of every server,
// ordered by server name, handed out one at a time to the workers and started
// again from the top in continuous mode. A build reads the servers' mailbox
// tables into a list of its own, outside the lock, and puts it in place whole.
//
// The build at activation takes every non-system mailbox of every server of
// the organisation that the selection does not switch off, with the service
// account's own mailbox and the public folders when they are selected. The
// engine's questions decide later which of them are really processed.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Atl.h"
#include "CMTLock.h"
#include "QnTarvLib.h"
#include "ThreadSafety.h"

struct IExchangeManageStore;
struct IMAPITable;

class CTarvelWorkList {
 public:
  // One candidate of a run.
  struct WorkItem {
    enum class Kind { ServerMailbox, OwnMailbox, PublicFolders };
    Kind kind = Kind::ServerMailbox;
    std::u16string account;  // display name, lower-cased (server mailbox only)
    std::u16string email;    // as the mailbox table gives it (server mailbox only)
  };
  // The items of one server; the own mailbox and the public folders are in
  // the entry with empty names.
  struct WorkListEntry {
    std::u16string server;  // lower-cased
    std::u16string store;   // the private store's distinguished name, lower-cased
    std::vector<WorkItem> items;
  };
  // What GetNextWorkItem hands out.
  struct NextWorkItem {
    std::u16string server;
    std::u16string store;
    WorkItem item;
    // The cursor wrapped after a round in which no item was processed.
    bool afterIdleRound = false;
    // The round the item belongs to.
    ULONG round = 0;
  };
  using Entries = std::vector<WorkListEntry>;
  // Whether an item counts as selected, asked with the list's lock held.
  using SelectedItem = std::function<bool(const WorkListEntry& entry, const WorkItem& item)>;

  // The entry of the key's server in a list being built, made in its place in
  // the order when there is none yet; servers equal after lower-casing share
  // the first one's entry.
  static WorkListEntry& EntryOf(Entries& entries, const WorkListEntry& key);
  // Adds the non-system mailboxes of a server's mailbox table to the key's
  // entry, counting them.
  static void ScanMailboxTable(Entries& entries, const WorkListEntry& key, IMAPITable* table, ULONG& count);
  static bool IsSystemMailbox(std::u16string_view serverName, std::u16string_view displayName);

  // The build at activation, from the organisation and the control's
  // selection, with its rows in the control's current mode; the control's
  // progress then counts the list's items and the build's step. A failure is
  // the build's error row and raises; a server that cannot be scanned is an
  // error row of its own and the build goes on.
  void Build(ITarvelControl* control);
  // Empties the list at deactivation, with the deactivation's row.
  void Clear(ITarvelControl* control);
  // Puts a built list in place, the cursor at its first item, the round new.
  void Replace(Entries entries);
  // The next item, or none when a one-off list is exhausted; a continuous
  // list starts again from its first item, a new round, whose progress
  // starts anew.
  std::optional<NextWorkItem> GetNextWorkItem(bool continuous);
  // An item of `round` was handled (`mailbox`: its mailbox processed): the
  // progress counts it while that round is the current one, so that its
  // position never passes its maximum.
  void CountHandled(ULONG round, bool mailbox);
  // An item was processed in this round.
  void MarkProcessed() { m_processedThisRound = true; }
  // Stops counting within an entry once the count exceeds the limit, so the
  // result reaches the limit exactly when that many items are selected.
  DWORD CountSelected(DWORD limit, const SelectedItem& selected);
  void Empty();

 private:
  // A server unchecked in the selection is skipped; one without an entry is
  // scanned.
  static void ScanServer(ITarvelControl* control, Entries& entries, IExchangeManageStore* manageStore, BSTR serverName,
                         BSTR serverDN, ULONG& count);

  CMTLock m_lock;
  Entries m_entries QN_GUARDED_BY(m_lock);
  size_t m_cursorEntry QN_GUARDED_BY(m_lock) = 0;
  size_t m_cursorItem QN_GUARDED_BY(m_lock) = 0;
  // The cursor went back to the first item.
  bool m_wrapped QN_GUARDED_BY(m_lock) = false;
  // Whether an item was processed since the cursor last wrapped.
  std::atomic<bool> m_processedThisRound{false};
  ULONG m_round QN_GUARDED_BY(m_lock) = 0;
  // The control's progress from the build until the list is emptied; its
  // values are set under the list's lock, so a new round's start and the
  // counts of its items keep their order.
  CComPtr<ITarvelProgress> m_progress QN_GUARDED_BY(m_lock);
};
