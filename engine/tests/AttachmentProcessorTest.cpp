// The attachment processor over sample mailboxes of the mail-object library:
// which messages the zip passes take and where they stop, what analysis and
// processing do to the store, how failures at each level are recorded, and
// two workers through one processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AttachmentProcessorFixture.h"
#include "CReadOnlyTestStream.h"
#include "CZipEventSink.h"
#include "DirectoryApi.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"
#include "FaultInjector.h"
#include "FennickTestSupport.h"
#include "MachineRoot.h"
#include "MemoryStream.h"
#include "MessageListCallbacks.h"
#include "QnTarvelLib.h"
#include "RecordedStep.h"
#include "ServerRegistration.h"
#include "TimeApi.h"
#include "UnzipSoleEntry.h"

// The engine reads temporary archives back through the library's file object,
// created by CLSID: this process offers the class.
OBJECT_ENTRY_AUTO(CLSID_FennickFile, CFennickFile)

namespace {

using namespace qn::engine;
using qn::store::FaultInjector;
using qn::store::FolderRole;
using qn::store::PropMap;
using qn::store::PropValue;
using qn::store::WalkKind;

constexpr HRESULT kInjected = static_cast<HRESULT>(0x80040115);  // MAPI_E_NETWORK_ERROR

using Bytes = std::vector<uint8_t>;
using Step = RecordedStep;

std::u16string Text(BSTR value) { return value ? std::u16string(value, ::SysStringLen(value)) : u""; }

// Text-like data that deflates well.
Bytes Compressible(size_t n) {
  const std::string line = "Quarterly figures, region north: 1234 units, 5678 returns.\r\n";
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(line[i % line.size()]);
  return out;
}

struct Attachment {
  std::u16string name;
  Bytes data;
};

class AttachmentProcessorTest : public AttachmentProcessorFixture {
 public:
  void SetUp() override {
    AttachmentProcessorFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_options->put_ZipAttachments(VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_options->put_AttachmentRetention(5), S_OK);
    ASSERT_EQ(m_options->put_ZipLargeAttachments(VARIANT_FALSE), S_OK);
    ASSERT_EQ(m_options->put_LargeAttachmentThreshold(2), S_OK);
    ASSERT_EQ(m_options->put_DeleteInternetHeaders(VARIANT_FALSE), S_OK);
    ASSERT_EQ(m_options->put_DeleteHTMLFormatting(VARIANT_FALSE), S_OK);
    inbox = org->db->DefaultFolder(org->alice, FolderRole::Inbox)->id;
  }

  // A message; daysAgo < 0 leaves it without a submit time, deliveredDaysAgo
  // < 0 without a delivery time.
  int64_t Add(int64_t folder, const std::u16string& subject, double daysAgo, std::vector<Attachment> attachments = {},
              double deliveredDaysAgo = -1) {
    PropMap props{{PROP_ID(PR_SUBJECT_W), PropValue::Text(subject)},
                  {PROP_ID(PR_MESSAGE_CLASS_W), PropValue::Text(u"IPM.Note")}};
    if (daysAgo >= 0) props[PROP_ID(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(FileTimeOf(kNow - daysAgo));
    if (deliveredDaysAgo >= 0)
      props[PROP_ID(PR_MESSAGE_DELIVERY_TIME)] = PropValue::SysTime(FileTimeOf(kNow - deliveredDaysAgo));
    std::vector<PropMap> rows;
    for (const auto& a : attachments)
      rows.push_back({{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(a.data)},
                      {PROP_ID(PR_ATTACH_LONG_FILENAME_W), PropValue::Text(a.name)},
                      {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}});
    return org->db->CreateMessage(folder, props, rows);
  }

  // A message's attachments as the store holds them.
  std::vector<Attachment> Stored(int64_t message) {
    std::vector<Attachment> out;
    for (const auto& record : org->db->Attachments(message)) {
      Attachment a;
      auto name = record.props.find(PROP_ID(PR_ATTACH_LONG_FILENAME_W));
      if (name != record.props.end()) a.name = name->second.AsText();
      a.data = org->db->AttachmentProp(record.id, PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary();
      out.push_back(std::move(a));
    }
    return out;
  }

  std::vector<Step> Steps() {
    std::vector<Step> out;
    for (const auto& t : m_manager->m_started) {
      Step step = RecordedStep::Of(*t);
      step.status = t->m_status;  // the status it holds, pending when none was put
      out.push_back(step);
    }
    return out;
  }
  // The first step whose title starts with prefix.
  Step Find(const std::u16string& prefix) {
    for (const auto& s : Steps())
      if (s.title.starts_with(prefix)) return s;
    ADD_FAILURE() << "no step with that title";
    return {};
  }
  int CountSteps(const std::u16string& prefix) {
    int n = 0;
    for (const auto& s : Steps()) n += s.title.starts_with(prefix) ? 1 : 0;
    return n;
  }
  // Temporary archives left behind in the process's temporary folder.
  int LeftoverArchives() {
    char16_t folder[261] = {};
    GetTempPathW(260, folder);
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW((std::u16string(folder) + u"QTV*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 1;
    while (FindNextFileW(h, &found)) ++n;
    FindClose(h);
    return n;
  }

  int64_t inbox = 0;
};

TEST_F(AttachmentProcessorTest, PropertiesAndSinkRegistration) {
  EXPECT_EQ(m_connection, 0u);
  ULONG second = 99;
  EXPECT_EQ(m_processor->Advise(m_sink, &second), S_OK);
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(m_processor->Unadvise(1), S_OK);
  EXPECT_EQ(m_processor->Unadvise(1), E_INVALIDARG);
  EXPECT_EQ(m_processor->put_AnalysisMode(1), E_INVALIDARG);
  VARIANT_BOOL mode = VARIANT_TRUE;
  EXPECT_EQ(m_processor->get_AnalysisMode(&mode), S_OK);
  EXPECT_EQ(mode, VARIANT_FALSE);

  // All four switches off: no question, no transaction.
  ASSERT_EQ(m_options->put_ZipAttachments(VARIANT_FALSE), S_OK);
  EXPECT_EQ(m_processor->ProcessMailbox(session), S_OK);
  EXPECT_EQ(m_processor->ProcessPublicFolders(session), S_OK);
  EXPECT_TRUE(m_host->Log().empty());
  EXPECT_TRUE(m_manager->m_started.empty());
}

// Processing rewrites a zipped attachment as "<name>.zip" whose archive holds
// the original bytes under the base name, marks the message so that the next
// run passes it over, and leaves no temporary archive. Analysis counts the
// same and changes nothing.
TEST_F(AttachmentProcessorTest, AnalysisCountsWhatProcessingRewrites) {
  for (const bool analysis : {false, true}) {
    SCOPED_TRACE(analysis ? "analysis" : "processing");
    TearDown();
    SetUp();
    ASSERT_EQ(m_processor->put_AnalysisMode(analysis ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    const Bytes report = Compressible(20000);
    const Bytes tiny(100, 'x');
    const int64_t old = Add(inbox, u"old", 10, {{u"report.doc", report}, {u"tiny.txt", tiny}});
    const int64_t recent = Add(inbox, u"recent", 1, {{u"fresh.doc", report}});

    ASSERT_EQ(m_processor->ProcessMailbox(session), S_OK);
    EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), 1u);
    EXPECT_EQ(Counter(&ITVStatistics::get_AttachmentsAnalysed), 2u);
    EXPECT_GE(Counter(&ITVStatistics::get_AttachmentsZipped), 1u);
    EXPECT_GT(Counter(&ITVStatistics::get_AttachmentsZippedSS), 19000u);
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);
    const Step zipped = Find(u"Zipped attachment 'report.doc' saving ");
    EXPECT_EQ(zipped.status, TSComplete);
    EXPECT_EQ(zipped.mailbox, u"Alice Archer");
    EXPECT_EQ(Find(u"Scanning mailbox").status, TSComplete);
    EXPECT_EQ(LeftoverArchives(), 0);

    const auto stored = Stored(old);
    ASSERT_EQ(stored.size(), 2u);
    const auto& rewritten = stored[0].name == u"tiny.txt" ? stored[1] : stored[0];
    if (analysis) {
      EXPECT_EQ(rewritten.name, u"report.doc");
      EXPECT_EQ(rewritten.data, report);
    } else {
      EXPECT_EQ(rewritten.name, u"report.doc.zip");
      const auto [entry, bytes] = UnzipSoleEntry(rewritten.data);
      EXPECT_EQ(entry, "report.doc");
      EXPECT_EQ(bytes, report);
    }
    EXPECT_EQ(Stored(recent)[0].name, u"fresh.doc");

    // Only a processed message carries the marker that ends the next walk.
    m_manager->m_started.clear();
    ASSERT_EQ(m_processor->ProcessMailbox(session), S_OK);
    EXPECT_EQ(CountSteps(u"Scanning item 'old'"), analysis ? 1 : 0);
  }
}

// Where each zip pass stops: the rows read from the store and the messages
// counted, in analysis mode so that the folder stays as it is.
TEST_F(AttachmentProcessorTest, ZipPassesStopAtTheFirstRowThatCannotQualify) {
  const Bytes big = Compressible(5000), small = Compressible(300);
  struct Case {
    const char* name;
    bool largePass;
    std::function<void(AttachmentProcessorTest&)> fill;
    uint64_t rowsFetched;
    ULONGLONG analysed;
  };
  const std::vector<Case> cases = {
      {"newest first ends the walk", false,
       [&](auto& t) {
         t.Add(t.inbox, u"n", 1, {{u"a", big}});
       },
       1, 0},
      {"no attachment ends the walk", false, [&](auto& t) { t.Add(t.inbox, u"o", 10); }, 1, 0},
      {"old ones, then the first newer one", false,
       [&](auto& t) {
         t.Add(t.inbox, u"o1", 10, {{u"a", big}});
         t.Add(t.inbox, u"o2", 9, {{u"a", big}});
         t.Add(t.inbox, u"n1", 1, {{u"a", big}});
         t.Add(t.inbox, u"n2", 2, {{u"a", big}});
       },
       3, 2},
      {"exactly at the cut-off is taken", false,
       [&](auto& t) {
         t.Add(t.inbox, u"c", 5, {{u"a", big}});
         t.Add(t.inbox, u"n", 4.9, {{u"a", big}});
       },
       2, 1},
      {"no submit time, delivered recently: skipped, walk goes on", false,
       [&](auto& t) {
         t.Add(t.inbox, u"u", -1, {{u"a", big}}, 1);
         t.Add(t.inbox, u"o", 10, {{u"a", big}});
       },
       2, 1},
      {"large: the first one below the threshold ends the walk", true,
       [&](auto& t) {
         t.Add(t.inbox, u"b1", 1, {{u"a", big}});
         t.Add(t.inbox, u"s1", 1, {{u"a", small}});
         t.Add(t.inbox, u"b2", 1, {{u"a", big}});
         t.Add(t.inbox, u"s2", 1, {{u"a", small}});
       },
       3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(m_processor->put_AnalysisMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_options->put_ZipAttachments(c.largePass ? VARIANT_FALSE : VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_options->put_ZipLargeAttachments(c.largePass ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    c.fill(*this);
    const uint64_t before = FaultInjector::Instance().RowsFetched();
    ASSERT_EQ(m_processor->ProcessMailbox(session), S_OK);
    EXPECT_EQ(FaultInjector::Instance().RowsFetched() - before, c.rowsFetched);
    EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), c.analysed);
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);
  }
}

// A failure at each level is recorded on that level's transaction, counted
// once, resets the store once, and the walk goes on.
TEST_F(AttachmentProcessorTest, FailuresAreRecordedAtTheirLevelAndTheWalkGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> inject;
    std::u16string recordedOn;  // title prefix of the transaction in error
    bool secondMessageZipped;   // the walk went on to message "b"
    uint64_t resets;            // also the failures counted in Errors
    HRESULT result = S_OK;
  };
  const std::vector<Case> cases = {
      {"fetch", [] { FaultInjector::Instance().FailRow(WalkKind::Messages, 0, kInjected); },
       u"Scanning folder 'Inbox' for attachments older than", true, 1},
      {"row", [] { FaultInjector::Instance().FailCall("IFennickMailMessage::get_AttachmentsProcessed", 1, kInjected); },
       u"Scanning folder 'Inbox' for attachments older than", true, 1},
      {"attachment", [] { FaultInjector::Instance().FailCall("IFennickAttachment::get_Data", 1, kInjected); },
       u"Zipping attachment 'a.txt'", true, 1},
      // The first attachment row fails in every message: once in "a", once in "b".
      {"attachment fetch", [] { FaultInjector::Instance().FailRow(WalkKind::Attachments, 0, kInjected); },
       u"Scanning item 'a' for attachments.", true, 2},
      {"folder", [] { FaultInjector::Instance().FailCall("IFennickMailFolder::get_Messages", 1, kInjected); },
       u"Scanning folder 'Top of Information Store' for sub folders", false, 1},
      {"run", [] { FaultInjector::Instance().FailCall("IFennickMailStore::get_RootFolder", 1, kInjected); },
       u"Scanning mailbox", false, 0, kInjected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Add(inbox, u"a", 10, {{u"a.txt", Compressible(5000)}});
    Add(inbox, u"b", 9, {{u"b0.txt", Bytes(100, 'b')}, {u"b.txt", Compressible(5000)}});
    c.inject();
    const uint64_t resetsBefore = FaultInjector::Instance().StoreResets();
    EXPECT_EQ(m_processor->ProcessMailbox(session), c.result);
    const Step failed = Find(c.recordedOn);
    EXPECT_EQ(failed.status, TSError);
    EXPECT_EQ(failed.hr, kInjected);
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), std::max<uint64_t>(c.resets, 1));
    EXPECT_EQ(FaultInjector::Instance().StoreResets() - resetsBefore, c.resets);
    EXPECT_EQ(CountSteps(u"Zipped attachment 'b.txt'"), c.secondMessageZipped ? 1 : 0);
    EXPECT_EQ(LeftoverArchives(), 0);
  }
}

// A rewrite that fails after the old attachment was removed never reaches the
// store: the message keeps its original attachment and stays unmarked.
TEST_F(AttachmentProcessorTest, FailedRewriteLeavesTheOriginalInTheStore) {
  const Bytes report = Compressible(20000);
  const int64_t message = Add(inbox, u"a", 10, {{u"report.doc", report}});
  FaultInjector::Instance().FailCall("IFennickAttachment2::Save", 1, kInjected);
  ASSERT_EQ(m_processor->ProcessMailbox(session), S_OK);
  const auto stored = Stored(message);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, u"report.doc");
  EXPECT_EQ(stored[0].data, report);
  EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 1u);
  EXPECT_EQ(Find(u"Zipping attachment 'report.doc'").hr, kInjected);
  EXPECT_EQ(Find(u"Scanning item 'a'").status, TSError);
  EXPECT_EQ(LeftoverArchives(), 0);

  // Unmarked: the next run zips it.
  ASSERT_EQ(m_processor->ProcessMailbox(session), S_OK);
  EXPECT_EQ(Stored(message)[0].name, u"report.doc.zip");
}

// The archive holds the attachment's base name only, from a source in memory
// and from one in a file (data of 1 MiB and more); the attachment itself is
// renamed "<name>.zip" in full.
TEST_F(AttachmentProcessorTest, ArchiveEntryIsTheBaseName) {
  struct Case {
    std::u16string name;
    size_t size;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {u"report.doc", 5000, "report.doc"},
      {u"..\\..\\Windows\\evil.doc", 5000, "evil.doc"},
      {u"../up/notes.txt", 5000, "notes.txt"},
      {u"C:\\big\\log.txt", 1100000, "log.txt"},
  };
  std::vector<int64_t> messages;
  for (const auto& c : cases) messages.push_back(Add(inbox, u"m", 10, {{c.name, Compressible(c.size)}}));
  ASSERT_EQ(m_processor->ProcessMailbox(session), S_OK);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].entry);
    const auto stored = Stored(messages[i]);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, cases[i].name + u".zip");
    const auto [entry, bytes] = UnzipSoleEntry(stored[0].data);
    EXPECT_EQ(entry, cases[i].entry);
    EXPECT_EQ(bytes, Compressible(cases[i].size));
  }
  EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);
  EXPECT_EQ(LeftoverArchives(), 0);
}

// The public folders: no mailbox question, no folder passed over, the run's
// own transaction.
TEST_F(AttachmentProcessorTest, PublicFoldersAreWalkedWithoutTheMailboxQuestion) {
  const int64_t message = Add(org->publicFolder, u"news", 10, {{u"news.doc", Compressible(5000)}});
  ASSERT_EQ(m_processor->ProcessPublicFolders(session), S_OK);
  EXPECT_EQ(m_host->Count(CTestHost::Question::ProcessMailbox), 0);
  EXPECT_EQ(Find(u"Processing public folders").status, TSComplete);
  EXPECT_EQ(Stored(message)[0].name, u"news.doc.zip");
}

// A stream that tells a size but hands out fewer bytes, or cannot tell its size.
class ShortStream final : public CReadOnlyTestStream {
 public:
  ShortStream(ULONG size, ULONG available, bool statFails) : m_size(size), m_left(available), m_statFails(statFails) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    const ULONG n = std::min(cb, m_left);
    std::memset(pv, 'r', n);
    m_left -= n;
    if (pcbRead) *pcbRead = n;
    return n < cb ? S_FALSE : S_OK;
  }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    if (m_statFails) return STG_E_ACCESSDENIED;
    *stat = {};
    stat->cbSize.QuadPart = m_size;
    return S_OK;
  }

 private:
  ULONG m_size, m_left;
  bool m_statFails;
};

// Calls one event of the sink with its parameters in declared order.
HRESULT Fire(CZipEventSink* sink, DISPID id, std::vector<VARIANT> args) {
  std::reverse(args.begin(), args.end());  // DISPPARAMS holds them last to first
  DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  return sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

VARIANT Ref(VARTYPE vt, void* p) {
  VARIANT v{};
  v.vt = VT_BYREF | vt;
  v.byref = p;
  return v;
}

// The sink's answers: the name announced once, the whole source handed over
// from its start (the old answer freed), the stored file renamed, and a
// source that cannot be read in full reported instead of zipped short.
TEST_F(AttachmentProcessorTest, ZipEventSinkHandsOverTheWholeSource) {
  CComPtr<IDispatch> object;
  CZipEventSink* sink = nullptr;
  ASSERT_EQ(CZipEventSink::Create(object, &sink), S_OK);
  sink->SetName(u"report.doc");

  CComPtr<IStream> memory;
  ASSERT_EQ(qn::CreateMemoryStream(&memory), S_OK);
  const Bytes data = Compressible(1000);
  ASSERT_EQ(memory->Write(data.data(), static_cast<ULONG>(data.size()), nullptr), S_OK);  // left at its end
  sink->SetSource(memory);

  LONG index = 0, l = 0;
  BSTR name = SysAllocString(u"old"), b3 = nullptr, b9 = nullptr;
  DATE d = 0;
  VARIANT_BOOL f = 0, more = VARIANT_FALSE;
  auto askName = [&] {
    return Fire(sink, 6002,
                {Ref(VT_I4, &index), Ref(VT_BSTR, &name), Ref(VT_BSTR, &b3), Ref(VT_I4, &l), Ref(VT_DATE, &d),
                 Ref(VT_DATE, &d), Ref(VT_DATE, &d), Ref(VT_BOOL, &f), Ref(VT_BSTR, &b9), Ref(VT_BOOL, &more)});
  };
  EXPECT_EQ(askName(), S_OK);
  EXPECT_EQ(more, VARIANT_TRUE);
  EXPECT_EQ(Text(name), u"report.doc");
  EXPECT_EQ(askName(), S_OK);
  EXPECT_EQ(more, VARIANT_FALSE);

  CComVariant answer(u"left over");
  VARIANT_BOOL done = VARIANT_FALSE;
  VARIANT in{};
  in.vt = VT_I4;
  VARIANT sourceName{};
  sourceName.vt = VT_BSTR;
  sourceName.bstrVal = name;
  EXPECT_EQ(Fire(sink, 6003, {in, sourceName, Ref(VT_VARIANT, &answer), Ref(VT_BOOL, &done)}), S_OK);
  EXPECT_EQ(done, VARIANT_TRUE);
  ASSERT_EQ(answer.vt, VT_ARRAY | VT_UI1);
  void* bytes = nullptr;
  ASSERT_EQ(SafeArrayAccessData(answer.parray, &bytes), S_OK);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + answer.parray->rgsabound[0].cElements),
            data);
  SafeArrayUnaccessData(answer.parray);
  EXPECT_EQ(sink->GetSourceError(), S_OK);

  BSTR stored = SysAllocString(u"C:\\temp\\x.bin");
  VARIANT path{};
  path.vt = VT_BSTR;
  path.bstrVal = stored;
  VARIANT flag{};
  flag.vt = VT_BOOL;
  EXPECT_EQ(
      Fire(sink, 6004,
           {Ref(VT_BSTR, &stored), Ref(VT_BSTR, &b3), path, in, Ref(VT_I4, &l), Ref(VT_DATE, &d), Ref(VT_DATE, &d),
            Ref(VT_DATE, &d), Ref(VT_I4, &l), Ref(VT_BOOL, &f), Ref(VT_BSTR, &b9), Ref(VT_BOOL, &f), in, flag}),
      S_OK);
  EXPECT_EQ(Text(stored), u"report.doc");
  SysFreeString(stored);
  SysFreeString(name);

  struct Case {
    const char* what;
    bool statFails;
    ULONG available;
  };
  for (const Case& c : {Case{"short read", false, 10}, Case{"no size", true, 100}}) {
    SCOPED_TRACE(c.what);
    ShortStream broken(100, c.available, c.statFails);
    sink->SetSource(&broken);
    CComVariant partial(u"left over");
    EXPECT_TRUE(FAILED(Fire(sink, 6003, {in, sourceName, Ref(VT_VARIANT, &partial), Ref(VT_BOOL, &done)})));
    EXPECT_EQ(partial.vt, VT_EMPTY);  // the component fails the compression on no data
    EXPECT_TRUE(FAILED(sink->GetSourceError()));
  }
}

// The zip component's class object for one test: it makes the real
// component and keeps every one it made, so the test can count their event
// connections once the run is over.
class KeepingZipFactory final : public IClassFactory {
 public:
  KeepingZipFactory() {
    EXPECT_EQ(CoGetClassObject(CLSID_ZipComponent, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&m_real)),
              S_OK);
    EXPECT_EQ(CoRegisterClassObject(CLSID_ZipComponent, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
  }
  ~KeepingZipFactory() { CoRevokeClassObject(m_cookie); }
  KeepingZipFactory(const KeepingZipFactory&) = delete;
  KeepingZipFactory& operator=(const KeepingZipFactory&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    CComPtr<IUnknown> made;
    const HRESULT hr = m_real->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&made));
    if (FAILED(hr)) return hr;
    m_made.push_back(made);
    return made->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  size_t Made() const { return m_made.size(); }
  // Event connections still held on all the components made.
  int Connections() const {
    int n = 0;
    for (const CComPtr<IUnknown>& component : m_made) {
      CComQIPtr<IConnectionPointContainer> container(component);
      CComPtr<IConnectionPoint> point;
      CComPtr<IEnumConnections> connections;
      if (!container || FAILED(container->FindConnectionPoint(DIID_IZipComponentEvents, &point)) ||
          FAILED(point->EnumConnections(&connections)))
        return -1;
      CONNECTDATA data{};
      while (connections->Next(1, &data, nullptr) == S_OK) {
        data.pUnk->Release();
        ++n;
      }
    }
    return n;
  }

 private:
  CComPtr<IClassFactory> m_real;
  DWORD m_cookie = 0;
  std::vector<CComPtr<IUnknown>> m_made;
};

// A run connects to its zip component's events once, and the connection ends
// however the run ends: completed, or failed at any step after it was made.
TEST_F(AttachmentProcessorTest, TheZipComponentsConnectionEndsOnEveryWayOutOfARun) {
  struct Case {
    const char* failing;  // the store call that fails, or nothing
    HRESULT result;       // what the run answers
  };
  const Case cases[] = {
      {nullptr, S_OK},
      {"IFennickMailStore2::get_TasksFolder", kInjected},
      {"IFennickMailStore::get_RootFolder", kInjected},
      {"IFennickMailFolder::get_SubFolders", S_OK},
      {"IFennickMailFolder::get_Messages", S_OK},
      {"IFennickAttachment::get_Data", S_OK},
      {"IFennickFile::Open", S_OK},
      {"IFennickAttachment2::Save", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing ? c.failing : "no failure");
    TearDown();
    SetUp();
    Add(inbox, u"a", 10, {{u"a.txt", Compressible(5000)}});
    KeepingZipFactory zip;
    if (c.failing) FaultInjector::Instance().FailCall(c.failing, 1, kInjected);
    EXPECT_EQ(m_processor->ProcessMailbox(session), c.result);
    EXPECT_EQ(zip.Made(), 1u);
    EXPECT_EQ(zip.Connections(), 0);
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), c.failing ? 1u : 0u);
  }
}

// The large-attachment threshold counts KB: at 2,097,152 KB (2^31 bytes) and
// at the largest value the option holds it is more than any message can be,
// so no message is taken and the folder's title names the threshold as it is.
TEST_F(AttachmentProcessorTest, LargeThresholdsBeyondTwoGigabytesTakeNoMessage) {
  struct Case {
    LONG thresholdKB;
    const char16_t* shown;
    ULONGLONG zipped;
  };
  const Case cases[] = {
      {2, u"2.00KB", 1},  // a message just over the threshold is taken
      {2097151, u"2.00GB", 0},
      {2097152, u"2.00GB", 0},
      {2147483647, u"2048.00GB", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thresholdKB);
    TearDown();
    SetUp();
    ASSERT_EQ(m_options->put_ZipAttachments(VARIANT_FALSE), S_OK);
    ASSERT_EQ(m_options->put_ZipLargeAttachments(VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_options->put_LargeAttachmentThreshold(c.thresholdKB), S_OK);
    const int64_t message = Add(inbox, u"big", 1, {{u"big.txt", Compressible(20000)}});
    ASSERT_EQ(m_processor->ProcessMailbox(session), S_OK);
    EXPECT_EQ(Counter(&ITVStatistics::get_AttachmentsZipped), c.zipped);
    EXPECT_EQ(Stored(message)[0].name, c.zipped ? u"big.txt.zip" : u"big.txt");
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);
    if (!c.zipped) {
      EXPECT_EQ(Find(u"Scanned folder 'Inbox' for attachments larger than").title,
                std::u16string(u"Scanned folder 'Inbox' for attachments larger than ") + c.shown +
                    u". No suitable items found.");
    }
  }
}

// Without a temporary file for the archive the attachment fails with the
// system's error and nothing of the message is rewritten.
TEST_F(AttachmentProcessorTest, AnArchiveWithoutATemporaryFileFailsTheAttachment) {
  const Bytes report = Compressible(20000);
  const int64_t message = Add(inbox, u"a", 10, {{u"report.doc", report}});
  // A file where the Temp folder should be: no temporary file can be made there.
  char16_t folder[261] = {};
  ASSERT_GT(GetTempPathW(260, folder), 0u);
  const std::filesystem::path temp = qn::MapWindowsPath(folder);
  std::filesystem::remove_all(temp);
  std::ofstream(temp.parent_path() / temp.filename()) << "not a folder";
  const HRESULT result = m_processor->ProcessMailbox(session);
  std::filesystem::remove(temp);
  ASSERT_EQ(result, S_OK);
  const Step failed = Find(u"Zipping attachment 'report.doc'");
  EXPECT_EQ(failed.status, TSError);
  EXPECT_EQ(failed.hr, HRESULT_FROM_WIN32(ERROR_DIRECTORY));
  EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 1u);
  EXPECT_EQ(Counter(&ITVStatistics::get_AttachmentsZipped), 0u);
  const auto stored = Stored(message);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, u"report.doc");
  EXPECT_EQ(stored[0].data, report);
}

// Two workers zip two mailboxes through one processor at once; each
// attachment's steps carry its own mailbox.
TEST_F(AttachmentProcessorTest, TwoWorkersThroughOneProcessor) {
  const int64_t bobInbox = org->db->DefaultFolder(org->bob, FolderRole::Inbox)->id;
  std::vector<int64_t> aliceMessages, bobMessages;
  for (int i = 0; i < 4; ++i) {
    aliceMessages.push_back(Add(inbox, u"alice" + std::u16string(1, u'0' + i), 10, {{u"a.doc", Compressible(4000)}}));
    bobMessages.push_back(Add(bobInbox, u"bob" + std::u16string(1, u'0' + i), 10, {{u"b.doc", Compressible(4000)}}));
  }
  CComPtr<IFennickMailSession2> bobSession;
  ASSERT_NO_FATAL_FAILURE(OpenBobSession(bobSession));
  HRESULT aliceResult = E_FAIL, bobResult = E_FAIL;
  std::thread alice([&] {
    ComApartmentScope apartment;
    aliceResult = m_processor->ProcessMailbox(session);
  });
  std::thread bob([&] {
    ComApartmentScope apartment;
    bobResult = m_processor->ProcessMailbox(bobSession);
  });
  alice.join();
  bob.join();
  EXPECT_EQ(aliceResult, S_OK);
  EXPECT_EQ(bobResult, S_OK);
  for (int64_t m : aliceMessages) EXPECT_EQ(Stored(m)[0].name, u"a.doc.zip");
  for (int64_t m : bobMessages) EXPECT_EQ(Stored(m)[0].name, u"b.doc.zip");
  EXPECT_EQ(Counter(&ITVStatistics::get_AttachmentsZipped), 8u);
  for (const auto& step : Steps()) {
    if (step.title.starts_with(u"Zipped attachment 'a.doc'")) {
      EXPECT_EQ(step.mailbox, u"Alice Archer");
    }
    if (step.title.starts_with(u"Zipped attachment 'b.doc'")) {
      EXPECT_EQ(step.mailbox, u"Bob Baker");
    }
  }
  bobSession.Release();
}

}  // namespace
