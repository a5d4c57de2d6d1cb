// The cursor, columns and bookmarks of a table over rows in memory.
#include <gtest/gtest.h>

#include <memory>

#include "Mapi.h"
#include "MapiBuilders.h"
#include "MemoryRowSource.h"
#include "TableEngine.h"

namespace qn::store {
namespace {

// The size of each row equals its index, so a search by size shows which position it reached. It
// is not among the two default columns, yet restrictions and SetColumns can use it.
std::shared_ptr<MemoryRowSource> Mailboxes(int count) {
  auto source = std::make_shared<MemoryRowSource>(std::vector<ULONG>{PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W});
  for (int i = 0; i < count; ++i) {
    // Letters run backwards and wrap after 26, so insertion order is not name order: of 45 rows,
    // row 0 is userS0, row 18 userA8 and row 19 userZ9.
    std::u16string n = u"user" + std::u16string(1, static_cast<char16_t>(u'A' + (count - 1 - i) % 26)) +
                       std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    std::vector<std::pair<ULONG, PropValue>> row{{PR_DISPLAY_NAME_W, PropValue::Text(n)},
                                                 {PR_MESSAGE_SIZE, PropValue::Long(i)}};
    // Odd rows get no address, which gives the column test a missing value in row 1.
    if (i % 2 == 0) row.emplace_back(PR_EMAIL_ADDRESS_W, PropValue::Text(n + u"@example.com"));
    source->AddRow(row);
  }
  return source;
}

TEST(TableEngine, ReadsRowsInBatchesUntilAnEmptySet) {
  TableEngine table(Mailboxes(45));
  testing::SortBuilder sort;
  ASSERT_EQ(table.SortTable(sort.Key(PR_DISPLAY_NAME_W, TABLE_SORT_ASCEND).Get(), TBL_BATCH), S_OK);
  std::vector<ULONG> sizes;
  // Lives outside the loop so that the order is also checked from the last row of one batch to the
  // first of the next.
  std::u16string previous;
  for (;;) {
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table.QueryRows(20, 0, &rows), S_OK);
    sizes.push_back(rows->cRows);
    for (ULONG i = 0; i < rows->cRows; ++i) {
      ASSERT_EQ(rows->aRow[i].cValues, 2u);
      std::u16string name = rows->aRow[i].lpProps[0].Value.lpszW;
      EXPECT_LE(previous, name);
      previous = name;
    }
    // Read before FreeProws, which releases the set that holds the count.
    bool done = rows->cRows == 0;
    FreeProws(rows);
    if (done) break;
  }
  // 45 rows make 20 + 20 + 5. The end is a successful call with no rows, not an error code.
  EXPECT_EQ(sizes, (std::vector<ULONG>{20, 20, 5, 0}));
}

TEST(TableEngine, MissingColumnValuesArePtError) {
  TableEngine table(Mailboxes(2));
  // The macro declares a tag array with room for three tags; it is a type of its own, hence the
  // cast in the call.
  SizedSPropTagArray(3, columns) = {3, {PR_EMAIL_ADDRESS_W, PR_MESSAGE_SIZE, PR_SUBJECT_A}};
  ASSERT_EQ(table.SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), TBL_BATCH), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table.QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 2u);
  EXPECT_EQ(rows->aRow[0].lpProps[0].ulPropTag, PR_EMAIL_ADDRESS_W);
  // The column keeps its place and its property id, 0x3003; only the type becomes PT_ERROR, with
  // the reason in the value. Callers must check the tag before reading the value.
  EXPECT_EQ(rows->aRow[1].lpProps[0].ulPropTag, PROP_TAG(PT_ERROR, 0x3003));
  EXPECT_EQ(rows->aRow[1].lpProps[0].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(rows->aRow[1].lpProps[1].Value.l, 1);
  EXPECT_EQ(rows->aRow[0].lpProps[2].ulPropTag, PROP_TAG(PT_ERROR, 0x0037));
  FreeProws(rows);

  LPSPropTagArray current = nullptr;
  ASSERT_EQ(table.QueryColumns(0, &current), S_OK);
  EXPECT_EQ(current->cValues, 3u);
  MAPIFreeBuffer(current);
  // Lists the source's own two columns, whatever SetColumns chose; the size is not among them
  // although it was just read.
  ASSERT_EQ(table.QueryColumns(TBL_ALL_COLUMNS, &current), S_OK);
  EXPECT_EQ(current->cValues, 2u);
  MAPIFreeBuffer(current);
  EXPECT_EQ(table.SetColumns(nullptr, 0), MAPI_E_INVALID_PARAMETER);
}

TEST(TableEngine, SeeksFindsAndKeepsBookmarks) {
  TableEngine table(Mailboxes(10));
  ULONG count = 0;
  ASSERT_EQ(table.GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 10u);

  LONG sought = 0;
  ASSERT_EQ(table.SeekRow(BOOKMARK_BEGINNING, 4, &sought), S_OK);
  EXPECT_EQ(sought, 4);
  BOOKMARK mark = 0;
  ASSERT_EQ(table.CreateBookmark(&mark), S_OK);
  // From row 4 the end of the ten rows is 6 away, and the call succeeds with the distance really
  // moved.
  ASSERT_EQ(table.SeekRow(BOOKMARK_CURRENT, 100, &sought), S_OK);
  EXPECT_EQ(sought, 6);  // clipped at the end
  // The bookmark still marks row 4 although the cursor is at the end. The distance is counted from
  // the bookmark, so it is -1 and the cursor lands on row 3.
  ASSERT_EQ(table.SeekRow(mark, -1, &sought), S_OK);
  EXPECT_EQ(sought, -1);
  ULONG row = 0, num = 0, den = 0;
  ASSERT_EQ(table.QueryPosition(&row, &num, &den), S_OK);
  EXPECT_EQ(row, 3u);
  EXPECT_EQ(den, 10u);

  testing::RestrictionBuilder b;
  ASSERT_EQ(table.FindRow(b.Prop(RELOP_EQ, b.Long(PR_MESSAGE_SIZE, 7)), BOOKMARK_BEGINNING, 0), S_OK);
  ASSERT_EQ(table.QueryPosition(&row, &num, &den), S_OK);
  EXPECT_EQ(row, 7u);
  // The search runs forward from row 7, so row 2 is out of reach. The backward search below must
  // still find it from where this failure leaves the cursor.
  EXPECT_EQ(table.FindRow(b.Prop(RELOP_EQ, b.Long(PR_MESSAGE_SIZE, 2)), BOOKMARK_CURRENT, 0), MAPI_E_NOT_FOUND);
  ASSERT_EQ(table.FindRow(b.Prop(RELOP_EQ, b.Long(PR_MESSAGE_SIZE, 2)), BOOKMARK_CURRENT, DIR_BACKWARD), S_OK);
  ASSERT_EQ(table.QueryPosition(&row, &num, &den), S_OK);
  EXPECT_EQ(row, 2u);

  LPSRowSet rows = nullptr;
  // A negative count reads backwards: from row 2 it returns rows 0 and 1 and leaves the cursor on
  // the first of them.
  ASSERT_EQ(table.QueryRows(-2, 0, &rows), S_OK);  // the two rows before the cursor, in table order
  ASSERT_EQ(rows->cRows, 2u);
  FreeProws(rows);
  ASSERT_EQ(table.QueryPosition(&row, &num, &den), S_OK);
  EXPECT_EQ(row, 0u);

  EXPECT_EQ(table.FreeBookmark(mark), S_OK);
  EXPECT_EQ(table.FreeBookmark(mark), MAPI_E_INVALID_BOOKMARK);
  EXPECT_EQ(table.SeekRow(mark, 0, nullptr), MAPI_E_INVALID_BOOKMARK);

  LPMAPIERROR error = nullptr;
  ASSERT_EQ(table.GetLastError(MAPI_E_INVALID_BOOKMARK, MAPI_UNICODE, &error), S_OK);
  // Looks for one word only, so the message can be reworded around it.
  EXPECT_NE(std::u16string(error->lpszError).find(u"bookmark"), std::u16string::npos);
  MAPIFreeBuffer(error);
}

}  // namespace
}  // namespace qn::store
