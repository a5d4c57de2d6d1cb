// Restriction and sort semantics of MAPI tables, as tables of cases over five
// messages that differ in the ways the engine's passes rely on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Mapi.h"
#include "MapiBuilders.h"
#include "MemoryRowSource.h"
#include "TableEngine.h"

namespace qn::store {
namespace {

using testing::RestrictionBuilder;
using testing::SortBuilder;

// PROP_TAG packs the type with the id, so the same id under another type is another tag. The last
// restriction case asks for 0x8001 as PT_LONG and must find nothing.
constexpr ULONG kMarker = PROP_TAG(PT_BOOLEAN, 0x8001);  // a named marker of the store
constexpr ULONG kPercent = PROP_TAG(PT_DOUBLE, 0x8002);

// name, marker (-1 missing), hasattach, submit time (0 missing), subject (null missing, A-prefixed:
// written as PT_STRING8), size, percent complete (<0 missing)
struct Message {
  const char16_t* name;
  int marker;
  bool hasAttach;
  uint64_t submit;
  const char16_t* subject;
  LONG size;
  double percent;
};

// The rows overlap on purpose: B and D tie on size, C and E both lack a submit time, and A and E
// hold the same subject in different case and string type. Changing a value here shifts the
// expected strings of many cases.
const Message kMessages[] = {
    {u"A", -1, true, 100, u"alpha", 10, 1.0}, {u"B", 0, true, 50, u"ABeta", 30, 0.5},
    {u"C", 1, false, 0, u"gamma", 20, -1},    {u"D", -1, false, 75, nullptr, 30, 1.0},
    {u"E", 0, true, 0, u"AALPHA", 5, -1},
};

// Builds a fresh source for each table. A missing value is left out of the row instead of being
// stored as a default, since the cases tell absent from FALSE or zero. Rows go in as A to E, which
// is the natural order the tests expect without a sort.
std::shared_ptr<MemoryRowSource> MakeSource() {
  auto source = std::make_shared<MemoryRowSource>(std::vector<ULONG>{PR_DISPLAY_NAME_W});
  for (const Message& m : kMessages) {
    std::vector<std::pair<ULONG, PropValue>> props{{PR_DISPLAY_NAME_W, PropValue::Text(m.name)},
                                                   {PR_HASATTACH, PropValue::Bool(m.hasAttach)},
                                                   {PR_MESSAGE_SIZE, PropValue::Long(m.size)}};
    // A marker of 0 is still stored, as FALSE, so B and E count as having the marker while A and D
    // do not.
    if (m.marker >= 0) props.emplace_back(kMarker, PropValue::Bool(m.marker == 1));
    if (m.submit) props.emplace_back(PR_CLIENT_SUBMIT_TIME, PropValue::SysTime(m.submit));
    if (m.percent >= 0) props.emplace_back(kPercent, PropValue::Double(m.percent));
    if (m.subject) {
      std::u16string s = m.subject;
      // Subjects starting with 'A' arrive as PT_STRING8 through MAPI.
      if (s[0] == u'A') {
        // Drops the leading 'A' that only selects the string type: "ABeta" is stored as "Beta" and
        // "AALPHA" as "ALPHA". The lower-case "alpha" of message A fails the test above and stays
        // PT_UNICODE. Copying char by char narrows each unit, so these subjects must stay ASCII.
        std::string ansi(s.begin() + 1, s.end());
        SPropValue v{};
        v.ulPropTag = PR_SUBJECT_A;
        // The value only points into the local string, which must stay alive and unchanged until
        // FromMapi has run.
        v.Value.lpszA = ansi.data();
        props.emplace_back(PR_SUBJECT_A, PropValue::FromMapi(v));
      } else {
        props.emplace_back(PR_SUBJECT_W, PropValue::Text(s));
      }
    }
    source->AddRow(props);
  }
  return source;
}

// Joins the display names of the rows from the cursor onwards, so one string checks both the
// selection and the order. It moves the cursor past what it read, and 100 is far above the five
// rows, so one call drains the table.
std::u16string Names(TableEngine& table) {
  LPSRowSet rows = nullptr;
  EXPECT_EQ(table.QueryRows(100, 0, &rows), S_OK);
  std::u16string names;
  // A failed EXPECT_EQ does not end the function, hence the check of rows before its count is
  // read. Column 0 is the display name because MakeSource names it as the only column and no test
  // here sets others.
  for (ULONG i = 0; rows && i < rows->cRows; ++i) names += rows->aRow[i].lpProps[0].Value.lpszW;
  FreeProws(rows);
  return names;
}

struct RestrictCase {
  const char* what;
  // A function and not a finished tree: the nodes are made by the builder of the running test,
  // which outlives the query.
  std::function<SRestriction*(RestrictionBuilder&)> build;
  std::u16string expected;
};

class RestrictionSemantics : public ::testing::TestWithParam<RestrictCase> {};

// Runs once per case on its own table. The ASSERT stops a refused restriction from being compared
// as if it had been applied. No sort is set, so the expected names stand in natural order.
TEST_P(RestrictionSemantics, SelectsTheExpectedRows) {
  RestrictionBuilder b;
  TableEngine table(MakeSource());
  ASSERT_EQ(table.Restrict(GetParam().build(b), TBL_BATCH), S_OK);
  EXPECT_EQ(Names(table), GetParam().expected) << GetParam().what;
}

// Comparing a missing property is false even for RELOP_NE, while Not around a comparison turns
// that false into a match: "submit != 50" leaves out C and E, but "subject not alpha" includes D.
// Sizes 30, 20 and 30 contain bit 16; 10 and 5 do not. The byte size counts two bytes per
// character and the terminator: "alpha" is 5 * 2 + 2 = 12, above 11, and "Beta" is 10. Tests are
// named by index because the descriptions contain blanks, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestrictionSemantics,
    ::testing::Values(
        // Markers: missing, FALSE and TRUE.
        RestrictCase{"marker exists", [](auto& b) { return b.Exist(kMarker); }, u"BCE"},
        RestrictCase{"marker missing", [](auto& b) { return b.Not(b.Exist(kMarker)); }, u"AD"},
        RestrictCase{"marker missing or FALSE",
                     [](auto& b) {
                       // The first branch brings A and D, the second B and E. Equality with FALSE
                       // alone would miss the rows without a marker.
                       return b.Or({b.Not(b.Exist(kMarker)), b.Prop(RELOP_EQ, b.Bool(kMarker, false))});
                     },
                     u"ABDE"},
        RestrictCase{"marker TRUE", [](auto& b) { return b.Prop(RELOP_EQ, b.Bool(kMarker, true)); }, u"C"},
        RestrictCase{"marker not TRUE: a missing marker never matches",
                     [](auto& b) { return b.Prop(RELOP_NE, b.Bool(kMarker, true)); }, u"BE"},
        // Every relop on a time, with missing submit times.
        RestrictCase{"submit < 75", [](auto& b) { return b.Prop(RELOP_LT, b.Time(PR_CLIENT_SUBMIT_TIME, 75)); }, u"B"},
        RestrictCase{"submit <= 75", [](auto& b) { return b.Prop(RELOP_LE, b.Time(PR_CLIENT_SUBMIT_TIME, 75)); },
                     u"BD"},
        RestrictCase{"submit > 75", [](auto& b) { return b.Prop(RELOP_GT, b.Time(PR_CLIENT_SUBMIT_TIME, 75)); }, u"A"},
        RestrictCase{"submit >= 75", [](auto& b) { return b.Prop(RELOP_GE, b.Time(PR_CLIENT_SUBMIT_TIME, 75)); },
                     u"AD"},
        RestrictCase{"submit == 50", [](auto& b) { return b.Prop(RELOP_EQ, b.Time(PR_CLIENT_SUBMIT_TIME, 50)); }, u"B"},
        RestrictCase{"submit != 50", [](auto& b) { return b.Prop(RELOP_NE, b.Time(PR_CLIENT_SUBMIT_TIME, 50)); },
                     u"AD"},
        RestrictCase{"no submit time", [](auto& b) { return b.Not(b.Exist(PR_CLIENT_SUBMIT_TIME)); }, u"CE"},
        // PT_STRING8 and PT_UNICODE address one text, compared without case.
        RestrictCase{"subject as string8", [](auto& b) { return b.Prop(RELOP_EQ, b.Text(PR_SUBJECT_A, u"alpha")); },
                     u"AE"},
        RestrictCase{"subject as unicode", [](auto& b) { return b.Prop(RELOP_EQ, b.Text(PR_SUBJECT_W, u"BETA")); },
                     u"B"},
        RestrictCase{"string8 subject exists", [](auto& b) { return b.Exist(PR_SUBJECT_A); }, u"ABCE"},
        RestrictCase{"subject not alpha (missing counts as not)",
                     [](auto& b) { return b.Not(b.Prop(RELOP_EQ, b.Text(PR_SUBJECT_W, u"alpha"))); }, u"BCD"},
        RestrictCase{"subject contains lph, ignoring case",
                     [](auto& b) { return b.Content(FL_SUBSTRING | FL_IGNORECASE, b.Text(PR_SUBJECT_W, u"LPH")); },
                     u"AE"},
        RestrictCase{"subject contains LPH, loosely",
                     [](auto& b) { return b.Content(FL_SUBSTRING | FL_LOOSE, b.Text(PR_SUBJECT_W, u"LPH")); }, u"AE"},
        RestrictCase{"subject is ALPHA, loosely",
                     [](auto& b) { return b.Content(FL_FULLSTRING | FL_LOOSE, b.Text(PR_SUBJECT_W, u"ALPHA")); },
                     u"AE"},
        RestrictCase{"subject starts with GAM, loosely",
                     [](auto& b) { return b.Content(FL_PREFIX | FL_LOOSE, b.Text(PR_SUBJECT_W, u"GAM")); }, u"C"},
        RestrictCase{"subject contains LPH, case kept",
                     [](auto& b) { return b.Content(FL_SUBSTRING, b.Text(PR_SUBJECT_W, u"LPH")); }, u"E"},
        RestrictCase{"subject prefix g", [](auto& b) { return b.Content(FL_PREFIX, b.Text(PR_SUBJECT_A, u"g")); },
                     u"C"},
        // AND, OR, numbers, doubles, bitmasks, sizes and comparisons.
        RestrictCase{"attachments and no marker",
                     [](auto& b) {
                       // A, B and E have attachments, A and D have no marker, and only A is in
                       // both sets.
                       return b.And({b.Prop(RELOP_EQ, b.Bool(PR_HASATTACH, true)), b.Not(b.Exist(kMarker))});
                     },
                     u"A"},
        RestrictCase{"size <= 20", [](auto& b) { return b.Prop(RELOP_LE, b.Long(PR_MESSAGE_SIZE, 20)); }, u"ACE"},
        RestrictCase{"task complete", [](auto& b) { return b.Prop(RELOP_EQ, b.Double(kPercent, 1.0)); }, u"AD"},
        RestrictCase{"size bit 16 set", [](auto& b) { return b.BitMask(BMR_NEZ, PR_MESSAGE_SIZE, 16); }, u"BCD"},
        RestrictCase{"subject longer than 11 bytes (unicode)",
                     [](auto& b) { return b.Size(RELOP_GT, PR_SUBJECT_W, 11); }, u"ACE"},
        RestrictCase{"empty AND is true", [](auto& b) { return b.And({}); }, u"ABCDE"},
        RestrictCase{"empty OR is false", [](auto& b) { return b.Or({}); }, u""},
        RestrictCase{"a tag of another type never matches",
                     [](auto& b) { return b.Prop(RELOP_EQ, b.Long(PROP_TAG(PT_LONG, 0x8001), 1)); }, u""}),
    [](const auto& info) { return std::to_string(info.index); });

// All the calls share one table, so the final check of the names also shows that no refused tree
// was partly applied.
TEST(Restriction, RejectsWhatItCannotEvaluate) {
  RestrictionBuilder b;
  TableEngine table(MakeSource());
  EXPECT_EQ(table.Restrict(b.Prop(RELOP_RE, b.Text(PR_SUBJECT_W, u"a.*")), 0), MAPI_E_TOO_COMPLEX);
  EXPECT_EQ(table.Restrict(b.Prop(RELOP_EQ, nullptr), 0), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(table.Restrict(b.Not(nullptr), 0), MAPI_E_INVALID_PARAMETER);
  SRestriction unknown{};
  unknown.rt = 99;
  EXPECT_EQ(table.Restrict(&unknown, 0), MAPI_E_TOO_COMPLEX);
  SRestriction sub{};
  // The rest of the structure is zero, yet the answer is MAPI_E_TOO_COMPLEX and not the
  // MAPI_E_INVALID_PARAMETER that a null child of Not gets.
  sub.rt = RES_SUBRESTRICTION;
  EXPECT_EQ(table.Restrict(&sub, 0), MAPI_E_TOO_COMPLEX);
  // A value whose type the tag cannot address.
  SRestriction* mismatch = b.Prop(RELOP_EQ, b.Long(PR_SUBJECT_W, 1));
  // Changed only after Prop has built the node, so the value now claims to be a number while the
  // node still addresses a text.
  mismatch->res.resProperty.lpProp->ulPropTag = PR_MESSAGE_SIZE;
  EXPECT_EQ(table.Restrict(mismatch, 0), MAPI_E_INVALID_TYPE);
  // A tree that refers to itself ends at the depth limit instead of the stack.
  SRestriction loop{};
  loop.rt = RES_NOT;
  // One node is enough for a cycle: each step down arrives at the same node, and no leaf ever ends
  // the walk.
  loop.res.resNot.lpRes = &loop;
  EXPECT_EQ(table.Restrict(&loop, 0), MAPI_E_TOO_COMPLEX);
  // The failed calls left the table unrestricted.
  EXPECT_EQ(Names(table), u"ABCDE");
}

TEST(Restriction, IsDeepCopied) {
  TableEngine table(MakeSource());
  {
    RestrictionBuilder b;
    SPropValue* limit = b.Long(PR_MESSAGE_SIZE, 10);
    // Not (size > 10) keeps sizes 10 and 5, so A and E. TBL_BATCH allows the work to be put off,
    // so the tree has to be copied during the call.
    ASSERT_EQ(table.Restrict(b.Not(b.Prop(RELOP_GT, limit)), TBL_BATCH), S_OK);
    // No size exceeds 1000, so a table still reading this value would return all five rows instead
    // of AE.
    limit->Value.l = 1000;  // the caller's tree changes, then goes away
  }
  EXPECT_EQ(Names(table), u"AE");
  // Names has already read to the end, so the full list below also needs this call to put the
  // cursor back at the first row.
  ASSERT_EQ(table.Restrict(nullptr, 0), S_OK);  // null lifts the restriction
  EXPECT_EQ(Names(table), u"ABCDE");
}

struct SortCase {
  const char* what;
  // Major key first; a later key only decides between rows that are equal under the earlier ones.
  std::vector<SSortOrder> keys;
  std::u16string expected;
};

class SortSemantics : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortSemantics, OrdersTheRows) {
  SortBuilder sort;
  for (const SSortOrder& key : GetParam().keys) sort.Key(key.ulPropTag, key.ulOrder);
  TableEngine table(MakeSource());
  ASSERT_EQ(table.SortTable(sort.Get(), TBL_BATCH), S_OK);
  EXPECT_EQ(Names(table), GetParam().expected) << GetParam().what;
}

// A missing value sorts below every present one, and ties keep their natural order in both
// directions: submit times give CEBDA ascending and ADBCE descending, with C before E each time.
// In the first case the marker groups A and D, then B and E, then C; attachments put A before D,
// and E's missing time goes before B's 50, giving ADEBC.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortSemantics,
    ::testing::Values(
        SortCase{"zip sorter: marker asc, attachments desc, submit asc",
                 {{kMarker, TABLE_SORT_ASCEND},
                  {PR_HASATTACH, TABLE_SORT_DESCEND},
                  {PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND}},
                 u"ADEBC"},
        SortCase{
            "large zip sorter: marker asc, attachments desc, size desc",
            {{kMarker, TABLE_SORT_ASCEND}, {PR_HASATTACH, TABLE_SORT_DESCEND}, {PR_MESSAGE_SIZE, TABLE_SORT_DESCEND}},
            u"ADBEC"},
        SortCase{
            "missing submit times sort lowest, ties stable", {{PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND}}, u"CEBDA"},
        SortCase{
            "newest first puts missing submit times last", {{PR_CLIENT_SUBMIT_TIME, TABLE_SORT_DESCEND}}, u"ADBCE"},
        SortCase{"equal sizes keep their order", {{PR_MESSAGE_SIZE, TABLE_SORT_DESCEND}}, u"BDCAE"},
        SortCase{"string8 key sorts the unicode text without case", {{PR_SUBJECT_A, TABLE_SORT_ASCEND}}, u"DAEBC"},
        SortCase{"marker TRUE after FALSE after missing", {{kMarker, TABLE_SORT_ASCEND}}, u"ADBEC"},
        SortCase{"no keys keeps the natural order", {}, u"ABCDE"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Sort, RejectsInvalidKeys) {
  TableEngine table(MakeSource());
  // Malformed keys get MAPI_E_INVALID_PARAMETER, whereas the multi-valued tag is refused as
  // MAPI_E_TOO_COMPLEX. The last key has a good tag and only its order is wrong.
  const struct {
    SSortOrder key;
    HRESULT expected;
  } cases[] = {
      {{0xFFFFFFFFu, TABLE_SORT_ASCEND}, MAPI_E_INVALID_PARAMETER},  // a marker tag that was never set
      {{PROP_TAG(PT_ERROR, 0x0037), TABLE_SORT_ASCEND}, MAPI_E_INVALID_PARAMETER},
      {{PROP_TAG(PT_UNICODE | MV_FLAG, 0x0037), TABLE_SORT_ASCEND}, MAPI_E_TOO_COMPLEX},
      {{PR_SUBJECT_W, 7}, MAPI_E_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // A new builder for each case, or the bad keys would pile up and a later case could fail
    // because of an earlier one.
    SortBuilder sort;
    sort.Key(c.key.ulPropTag, c.key.ulOrder);
    EXPECT_EQ(table.SortTable(sort.Get(), TBL_BATCH), c.expected) << std::hex << c.key.ulPropTag;
  }
  // Null does not lift a sort the way it lifts a restriction; an empty key set gives the natural
  // order.
  EXPECT_EQ(table.SortTable(nullptr, 0), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(Names(table), u"ABCDE");
}

TEST(Sort, AppliesTogetherWithARestriction) {
  RestrictionBuilder b;
  SortBuilder sort;
  TableEngine table(MakeSource());
  ASSERT_EQ(table.Restrict(b.Prop(RELOP_EQ, b.Bool(PR_HASATTACH, true)), TBL_BATCH), S_OK);
  // Sorting must keep the restriction set before it: C and D stay out, and the rest run 100, 50,
  // missing.
  ASSERT_EQ(table.SortTable(sort.Key(PR_CLIENT_SUBMIT_TIME, TABLE_SORT_DESCEND).Get(), TBL_BATCH), S_OK);
  EXPECT_EQ(Names(table), u"ABE");
}

}  // namespace
}  // namespace qn::store
