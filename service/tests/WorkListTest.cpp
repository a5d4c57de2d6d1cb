// The work list alone: its order, its cursor over one-off and continuous
// rounds, the count that decides the number of workers, and which mailboxes
// it leaves out as the system's.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CTarvelWorkList.h"

namespace {

using Item = CTarvelWorkList::WorkItem;
using Entry = CTarvelWorkList::WorkListEntry;

Item Mailbox(std::u16string account) { return {Item::Kind::ServerMailbox, std::move(account), u"x@y"}; }

// Two servers of two mailboxes, built out of order, an empty entry between
// them, and the own mailbox in the entry without names.
CTarvelWorkList::Entries TwoServers() {
  CTarvelWorkList::Entries entries;
  CTarvelWorkList::EntryOf(entries, {u"zeta", u"/o=q/cn=zeta", {}}).items = {Mailbox(u"c"), Mailbox(u"d")};
  CTarvelWorkList::EntryOf(entries, {u"mu", u"/o=q/cn=mu", {}});
  CTarvelWorkList::EntryOf(entries, {u"alpha", u"/o=q/cn=alpha", {}}).items = {Mailbox(u"a"), Mailbox(u"b")};
  CTarvelWorkList::EntryOf(entries, {}).items.push_back({Item::Kind::OwnMailbox, {}, {}});
  return entries;
}

// What the cursor hands out until it gives none, at most limit items.
std::vector<std::u16string> Drain(CTarvelWorkList& list, bool continuous, size_t limit) {
  std::vector<std::u16string> handed;
  for (auto next = list.GetNextWorkItem(continuous); next && handed.size() < limit;
       next = list.GetNextWorkItem(continuous))
    handed.push_back(next->server + u":" + (next->item.kind == Item::Kind::OwnMailbox ? u"own" : next->item.account));
  return handed;
}

TEST(WorkListTest, EntriesAreOrderedByServerAndAServerOfAnEqualNameSharesTheFirstEntry) {
  CTarvelWorkList::Entries entries = TwoServers();
  CTarvelWorkList::EntryOf(entries, {u"alpha", u"/o=q/cn=other", {}}).items.push_back(Mailbox(u"e"));
  ASSERT_EQ(4u, entries.size());
  EXPECT_EQ(u"", entries[0].server);
  EXPECT_EQ(u"alpha", entries[1].server);
  EXPECT_EQ(u"/o=q/cn=alpha", entries[1].store);
  EXPECT_EQ(3u, entries[1].items.size());
  EXPECT_EQ(u"mu", entries[2].server);
  EXPECT_EQ(u"zeta", entries[3].server);
}

TEST(WorkListTest, AOneOffListHandsOutEachItemOnceInOrderPassingEmptyEntries) {
  CTarvelWorkList list;
  EXPECT_FALSE(list.GetNextWorkItem(false));
  list.Replace(TwoServers());
  const std::vector<std::u16string> expected = {u":own", u"alpha:a", u"alpha:b", u"zeta:c", u"zeta:d"};
  EXPECT_EQ(expected, Drain(list, false, 100));
  EXPECT_FALSE(list.GetNextWorkItem(false));
  list.Empty();
  EXPECT_FALSE(list.GetNextWorkItem(true));
}

// The first item of a new round tells whether the round before processed
// nothing, so that the workers pause instead of spinning.
TEST(WorkListTest, AContinuousListStartsAgainAndMarksTheRoundsThatProcessedNothing) {
  CTarvelWorkList list;
  list.Replace(TwoServers());
  const std::vector<std::u16string> twoRounds = {u":own", u"alpha:a", u"alpha:b", u"zeta:c", u"zeta:d",
                                                 u":own", u"alpha:a", u"alpha:b", u"zeta:c", u"zeta:d"};
  EXPECT_EQ(twoRounds, Drain(list, true, twoRounds.size()));

  list.Replace(TwoServers());
  std::vector<bool> idle;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) {
      const auto next = list.GetNextWorkItem(true);
      ASSERT_TRUE(next);
      if (i == 0)
        idle.push_back(next->afterIdleRound);
      else
        EXPECT_FALSE(next->afterIdleRound);
      if (round == 1 && i == 2) list.MarkProcessed();
    }
  }
  // The first round follows none; the second processed nothing; the third
  // follows one that processed an item.
  EXPECT_EQ((std::vector<bool>{false, true, false}), idle);
}

TEST(WorkListTest, TheCountOfSelectedItemsStopsOnceItPassesTheLimit) {
  CTarvelWorkList list;
  list.Replace(TwoServers());
  int asked = 0;
  const auto everyMailbox = [&](const Entry&, const Item&) {
    ++asked;
    return true;
  };
  EXPECT_EQ(3u, list.CountSelected(2, everyMailbox));
  EXPECT_EQ(3, asked);
  EXPECT_EQ(5u, list.CountSelected(10, everyMailbox));
  EXPECT_EQ(2u, list.CountSelected(10, [](const Entry& entry, const Item&) { return entry.server == u"zeta"; }));
}

TEST(WorkListTest, SystemMailboxesAreKnownByTheirPrefixesInAnyCase) {
  const struct {
    std::u16string displayName;
    bool system;
  } cases[] = {
      {u"System Attendant", true},
      {u"system attendant (EX1)", true},
      {u"SystemMailbox{1F0E}", true},
      {u"SMTP (EX1-{A7B3})", true},
      {u"SMTP (EX2-{A7B3})", false},
      {u"Systems Group", false},
      {u"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.system, CTarvelWorkList::IsSystemMailbox(u"ex1", c.displayName))
        << std::string(c.displayName.begin(), c.displayName.end());
}

}  // namespace
