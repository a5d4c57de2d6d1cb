// The organisation store under a pass's load: a folder of 100,000 messages is
// opened through the mail-object library, restricted and sorted as the zip
// pass sorts (marker, attachments, submit time), and its first 100 rows are
// walked. Reports rows per second and the process's memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "CFennickMailSession.h"
#include "FennickObjects.h"
#include "Mapi.h"
#include "MemoryRowSource.h"
#include "OrgDatabase.h"
#include "TableEngine.h"

namespace {

using qn::store::OrgDatabase;
using qn::store::PropMap;
using qn::store::PropValue;

constexpr int kMessages = 100000;
constexpr int kWalked = 100;
// A day in the 100-nanosecond units of a FILETIME: 86,400 seconds times 10,000,000.
constexpr uint64_t kDay = 864000000000ull;
// Midnight UTC on 1 January 2020 as a FILETIME. Every submit and delivery time is this plus a
// whole number of days.
constexpr uint64_t kYear2020 = 132223104000000000ull;

// The high-water mark of resident memory, which never falls while the process lives. A difference
// between two calls shows how far the peak rose, not what is in use; it is zero when the later
// work stayed under an earlier peak.
long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A machine with one mailbox whose Inbox holds kMessages messages of many
// ages, a third of them with an attachment and some already marked.
struct Machine {
  std::filesystem::path root;
  // The marker's full property tag, known only once the store has given the name an id. The sorter
  // needs it, so it is kept here for the benchmark to pass on.
  ULONG markerTag = 0;

  Machine() {
    // mkdtemp writes the unique suffix over the six X characters in place, so the pattern has to
    // be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qn-store-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    // Has to come before DefaultPath is asked for below: the environment is the only way this code
    // hands the new directory on.
    setenv("TARVEL_ROOT", root.c_str(), 1);
    auto db = OrgDatabase::Create(OrgDatabase::DefaultPath());
    int64_t group = db->AddGroup(u"First Administrative Group");
    int64_t server = db->AddServer(group, u"EXCH1", u"/o=Org/cn=EXCH1");
    int64_t store = db->AddStore(server, false, u"Mailbox Store (EXCH1)");
    int64_t mailbox = db->AddMailbox(store, u"Bench", u"Administrator", u"bench@example.com", u"/o=Org/cn=bench");
    int64_t inbox = db->DefaultFolder(mailbox, qn::store::FolderRole::Inbox)->id;
    db->CreateProfile(u"TARVEL\\Administrator", u"Bench", mailbox);
    qn::store::NamedProp marker{GUID{0xDAD6C646, 0x999B, 0x4A92, {0x84, 0x14, 0x3C, 0x4B, 0x87, 0x1E, 0x7C, 0x5A}},
                                MNID_STRING, 0, u"AttachmentsProcessed"};
    markerTag = PROP_TAG(PT_BOOLEAN, db->NamedPropId(store, marker, true));
    // A fixed seed, so that every run sorts the same sequence of ages and results stay comparable.
    std::mt19937 random(7);
    // All messages go in under one transaction instead of one for each message.
    db->InTransaction([&] {
      for (int i = 0; i < kMessages; ++i) {
        PropMap props{{PROP_ID(PR_SUBJECT_W),
                       PropValue::Text(u"Message " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)))},
                      {PROP_ID(PR_MESSAGE_CLASS_W), PropValue::Text(u"IPM.Note")},
                      {PROP_ID(PR_CLIENT_SUBMIT_TIME), PropValue::SysTime(kYear2020 + (random() % 1500) * kDay)},
                      {PROP_ID(PR_MESSAGE_DELIVERY_TIME), PropValue::SysTime(kYear2020 + (random() % 1500) * kDay)},
                      {PROP_ID(PR_TRANSPORT_MESSAGE_HEADERS_W), PropValue::Text(u"Received: from mx.example.com")},
                      {PROP_ID(PR_BODY_W), PropValue::Text(std::u16string(200, u'b'))}};
        // Three marker states: of every ten messages, one holds true (i = 0, 10, ...), one holds
        // false (i = 5, 15, ...) and eight lack the property altogether, so the sort also meets
        // rows without a value in its first column.
        if (i % 5 == 0) props[PROP_ID(markerTag)] = PropValue::Bool(i % 10 == 0);
        std::vector<PropMap> attachments;
        if (i % 3 == 0)
          attachments.push_back({{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(512, 'x'))},
                                 {PROP_ID(PR_ATTACH_LONG_FILENAME_W), PropValue::Text(u"file.txt")},
                                 {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}});
        db->CreateMessage(inbox, props, attachments);
      }
    });
  }
  ~Machine() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// Built on the first call and kept until the process exits. The benchmark calls it ahead of its
// timed loop, so filling the store is not measured.
Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// IMessageListRestrictor and ITableSorter in one object, as the zip pass's sorter.
class CZipLikeCallbacks : public CComObjectRootEx<CComMultiThreadModel>,
                          public IMessageListRestrictor,
                          public ITableSorter {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CZipLikeCallbacks)
  BEGIN_COM_MAP(CZipLikeCallbacks)
    COM_INTERFACE_ENTRY(IMessageListRestrictor)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()

  ULONG marker = 0;

  // Messages with Internet headers submitted before a cut-off.
  STDMETHODIMP Restrict(IUnknown* table) override {
    CComQIPtr<IMAPITable> t(table);
    SPropValue cutoff{};
    cutoff.ulPropTag = PR_CLIENT_SUBMIT_TIME;
    // Submit times fall on days 0 to 1499 and the comparison includes the cut-off, so days 0 to
    // 1200 pass, about four messages in five.
    uint64_t when = kYear2020 + 1200 * kDay;
    // A FILETIME holds the 64-bit value as two halves, the low 32 bits first.
    cutoff.Value.ft = FILETIME{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    SRestriction parts[2] = {};
    // Every message made above has this property, so this half of the condition costs an
    // evaluation but drops no row; the cut-off alone decides.
    parts[0].rt = RES_EXIST;
    parts[0].res.resExist.ulPropTag = PR_TRANSPORT_MESSAGE_HEADERS_W;
    parts[1].rt = RES_PROPERTY;
    parts[1].res.resProperty = {RELOP_LE, PR_CLIENT_SUBMIT_TIME, &cutoff};
    SRestriction all{};
    all.rt = RES_AND;
    all.res.resAnd = {2, parts};
    return t->Restrict(&all, TBL_BATCH);
  }
  // Unmarked first, then with attachments, then oldest first.
  STDMETHODIMP Sort(IUnknown* table) override {
    CComQIPtr<IMAPITable> t(table);
    // Three sort columns, no categories and none expanded. The macro declares a structure of its
    // own with room for exactly three columns, hence the cast in the call.
    SizedSSortOrderSet(3, order) = {
        3,
        0,
        0,
        {{marker, TABLE_SORT_ASCEND}, {PR_HASATTACH, TABLE_SORT_DESCEND}, {PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND}}};
    return t->SortTable(reinterpret_cast<LPSSortOrderSet>(&order), TBL_BATCH);
  }
};

void BM_OpenRestrictSortWalk(benchmark::State& state) {
  Machine& machine = TheMachine();
  // Taken after the store is filled, so the growth reported below leaves out the peak reached
  // while building it.
  long rssBefore = PeakRssKb();
  for (auto _ : state) {
    CComObject<CFennickMailSession>* object = nullptr;
    CComObject<CFennickMailSession>::CreateInstance(&object);
    CComPtr<IFennickMailSession2> session(object);
    session->Logon(CComBSTR(u"Bench"));
    CComPtr<IFennickMailStore> store;
    session->get_MailStore(&store);
    CComPtr<IFennickMailFolder> inbox;
    store->get_InboxFolder(&inbox);
    CComPtr<IFennickMessageList> list;
    inbox->get_Messages(&list);
    CComQIPtr<IFennickMessageList2> list2(list);
    CComObject<CZipLikeCallbacks>* callbacks = nullptr;
    CComObject<CZipLikeCallbacks>::CreateInstance(&callbacks);
    // CreateInstance returns an object with a reference count of zero; this pointer takes the
    // first reference and keeps the callbacks alive for the whole iteration.
    CComPtr<CComObject<CZipLikeCallbacks>> hold(callbacks);
    // Set before the enumeration is asked for, since Sort reads it to build its first column.
    callbacks->marker = machine.markerTag;
    list2->put_Restrictor(callbacks);
    list2->put_Sorter(callbacks);
    list2->AddColumn(PR_HASATTACH);
    CComPtr<IUnknown> e;
    if (list2->get__NewEnum(&e) != S_OK) state.SkipWithError("no enumeration");
    CComQIPtr<IEnumVARIANT> walk(e);
    for (int i = 0; i < kWalked; ++i) {
      // Declared inside the loop, so each row's object is released before the next is fetched.
      CComVariant row;
      if (walk->Next(1, &row, nullptr) != S_OK) break;
      CComQIPtr<IFennickMailMessage> message(row.punkVal);
      VARIANT_BOOL marked = VARIANT_FALSE;
      message->get_AttachmentsProcessed(&marked);
      DATE submit = 0;
      message->get_SubmitTime(&submit);
      benchmark::DoNotOptimize(submit);
    }
    session->Logoff();
  }
  // Counts the whole folder for each iteration, not the 100 rows walked: five iterations in 2
  // seconds would give 250,000 rows per second.
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(kMessages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["walked_rows"] = kWalked;
  state.counters["peak_rss_mb"] = static_cast<double>(PeakRssKb()) / 1024.0;
  state.counters["rss_growth_mb"] = static_cast<double>(PeakRssKb() - rssBefore) / 1024.0;
}
BENCHMARK(BM_OpenRestrictSortWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

// The table engine alone over rows in memory: the sort and restriction cost
// without the database.
void BM_TableEngineInMemory(benchmark::State& state) {
  // The rows are built once and shared; each iteration puts a new engine over them, so no sorted
  // order carries over from the one before.
  auto source = std::make_shared<qn::store::MemoryRowSource>(std::vector<ULONG>{PR_SUBJECT_W});
  std::mt19937 random(11);
  for (int i = 0; i < kMessages; ++i)
    source->AddRow({{PR_SUBJECT_W, PropValue::Text(u"m")},
                    {PR_CLIENT_SUBMIT_TIME, PropValue::SysTime(kYear2020 + (random() % 1500) * kDay)},
                    {PR_HASATTACH, PropValue::Bool(i % 3 == 0)},
                    {PROP_TAG(PT_BOOLEAN, 0x8000), i % 5 ? PropValue() : PropValue::Bool(i % 10 == 0)}});
  // The same three columns as the zip-like sorter, with a fixed tag at 0x8000 for the marker
  // because no store assigns an id here.
  SizedSSortOrderSet(3, order) = {3,
                                  0,
                                  0,
                                  {{PROP_TAG(PT_BOOLEAN, 0x8000), TABLE_SORT_ASCEND},
                                   {PR_HASATTACH, TABLE_SORT_DESCEND},
                                   {PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND}}};
  for (auto _ : state) {
    qn::store::TableEngine table(source);
    table.SortTable(reinterpret_cast<LPSSortOrderSet>(&order), TBL_BATCH);
    LPSRowSet rows = nullptr;
    table.QueryRows(kWalked, 0, &rows);
    // The row set belongs to the caller, so it is freed in every iteration; otherwise memory would
    // grow with the iteration count.
    FreeProws(rows);
  }
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(kMessages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TableEngineInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
