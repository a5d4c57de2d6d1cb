// The HTML-formatting pass of the attachment processor over Alice's Inbox:
// estimates, removal, the plain body written back in ANSI or Unicode, the
// marker, inline attachments zipped only when the formatting goes, and where
// each failure is recorded; and the body's ANSI test on its own.
#include <cstdio>
#include <fstream>
#include <functional>

#include "CReadOnlyTestStream.h"
#include "CTVAttachmentProcessor.h"
#include "RemovalPassFixture.h"

// The zip step reads archives back through the mail-object library's file
// object, created by CLSID: offered here as a class object of the test.
OBJECT_ENTRY_AUTO(CLSID_FennickFile, CFennickFile)

// The ANSI test of the body is a private step of the pass.
struct CTVAttachmentProcessorTestAccess {
  static bool IsBodyAnsiCompatible(IStream* pBody) { return CTVAttachmentProcessor::IsBodyAnsiCompatible(pBody); }
};

namespace removal_pass_test {
namespace {

using qn::engine::FormatSize;
using qn::store::WalkKind;

const std::u16string kScanning = u"Scanning folder 'Inbox' for HTML mails older than 30 day(s)";

std::vector<uint8_t> Bytes(size_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

// A message's bodies: HTML and RTF of the given sizes (0: none), the plain text.
PropMap Bodies(size_t html, size_t rtf, const std::u16string& body, bool internetContent) {
  PropMap props{{PROP_ID(PR_BODY_W), PropValue::Text(body)}};
  if (html) props[PROP_ID(PR_HTML)] = PropValue::Binary(Bytes(html, '<'));
  if (rtf) props[PROP_ID(PR_RTF_COMPRESSED)] = PropValue::Binary(Bytes(rtf, 'r'));
  if (internetContent) props[PROP_ID(PR_INTERNET_CONTENT)] = PropValue::Binary(Bytes(64, 'i'));
  return props;
}

// An inline picture: well compressible, with a content identifier.
PropMap InlinePicture(const std::vector<uint8_t>& data) {
  return {{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(data)},
          {PROP_ID(PR_ATTACH_LONG_FILENAME_W), PropValue::Text(u"logo.bmp")},
          {PROP_ID(PR_ATTACH_CONTENT_ID_W), PropValue::Text(u"logo@mail")},
          {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}};
}

std::vector<uint8_t> PictureBytes() {
  std::vector<uint8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 50) % 7);
  return data;
}

class HtmlRemovalPassTest : public RemovalPassFixture {
 protected:
  void SetUp() override {
    RemovalPassFixture::SetUp();
    ASSERT_EQ(m_options->put_DeleteHTMLFormatting(VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_options->put_HTMLFormattingRetention(30), S_OK);
  }

  bool Marked(int64_t message) {
    CComPtr<IFennickMailStore> store;
    EXPECT_EQ(session->get_MailStore(&store), S_OK);
    CComPtr<IFennickNamedProperties> names;
    EXPECT_EQ(store->get_NamedProperties(&names), S_OK);
    ULONG tag = 0;
    EXPECT_EQ(names->get_HTMLRemovedMarkerTag(&tag), S_OK);
    auto value = Stored(message, tag);
    return value && value->AsInteger() != 0;
  }

  bool HasFormatting(int64_t message) {
    return Stored(message, PR_HTML).has_value() || Stored(message, PR_RTF_COMPRESSED).has_value();
  }

  std::u16string Body(int64_t message) {
    auto body = Stored(message, PR_BODY_W);
    return body ? body->AsText() : u"(none)";
  }

  // The message's only attachment: its file name and its data.
  std::pair<std::u16string, std::vector<uint8_t>> Attachment(int64_t message) {
    const auto attachments = org->db->Attachments(message);
    EXPECT_EQ(attachments.size(), 1u);
    if (attachments.empty()) return {};
    auto name = attachments[0].props.find(PROP_ID(PR_ATTACH_LONG_FILENAME_W));
    return {name == attachments[0].props.end() ? u"" : name->second.AsText(),
            org->db->AttachmentProp(attachments[0].id, PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary()};
  }

  // What `unzip -p` gives for an archive.
  std::vector<uint8_t> Unzip(const std::vector<uint8_t>& archive) {
    const auto path = m_root / "attachment.zip";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    std::vector<uint8_t> out;
    FILE* pipe = ::popen(("unzip -p '" + path.string() + "'").c_str(), "r");
    if (!pipe) return out;
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.insert(out.end(), buffer, buffer + n);
    ::pclose(pipe);
    return out;
  }
};

// Analysis measures and counts and changes and marks nothing; processing
// removes HTML and RTF, writes the plain body back unchanged in text, marks
// every old message (left alone or not) and records the measured savings;
// a later run stops at the first marked row.
TEST_F(HtmlRemovalPassTest, AnalysisEstimatesAndProcessingRemovesAndMarks) {
  const int64_t h = Add({u"h", 40, -1, Bodies(4000, 100, u"café au lait", true)});  // HTML size counts
  const int64_t w = Add({u"w", 39, -1, Bodies(4000, 0, u"Ωmega", true)});           // Unicode body
  const int64_t r = Add({u"r", 38, -1, Bodies(4000, 1000, u"plain", false)});       // the smaller RTF counts
  const int64_t p = Add({u"p", 37, -1, Bodies(0, 0, u"just text", false)});
  const int64_t s = Add({u"s", 36, -1, Bodies(4000, 100, u"secret", true), {}, u"IPM.Note.SMIME"});
  const int64_t y = Add({u"y", 10, -1, Bodies(4000, 100, u"young", true)});
  // html - plain body - 2: the ANSI body's size (characters + 1) where it
  // converts, else the Unicode size ((characters + 1) * 2).
  const ULONGLONG estimates[] = {4000 - 13 - 2, 4000 - 12 - 2, 1000 - 6 - 2};
  const int64_t removed[] = {h, w, r};

  // Analysis.
  ASSERT_EQ(Run(true), S_OK);
  auto steps = Steps();
  ASSERT_EQ(steps.size(), 7u);
  const ULONGLONG total = estimates[0] + estimates[1] + estimates[2];
  EXPECT_EQ(steps[0].title, kScanning);
  EXPECT_EQ(steps[0].status, TSComplete);
  EXPECT_EQ(steps[0].mailbox, kMailbox);
  EXPECT_EQ(steps[0].saving, static_cast<double>(total));
  const char16_t* subjects[] = {u"h", u"w", u"r"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i + 1].title, u"Removed HTML formatting from item '" + std::u16string(subjects[i]) + u"' (" +
                                      FormatSize(MessageSize(removed[i])) + u") saving a total of " +
                                      FormatSize(estimates[i]) + u".");
    EXPECT_EQ(steps[i + 1].status, TSComplete);
    EXPECT_EQ(steps[i + 1].mailbox, kMailbox);
    EXPECT_EQ(steps[i + 1].saving, static_cast<double>(estimates[i]));
  }
  EXPECT_EQ(steps[4].title, u"Removing HTML formatting from 'p' would not save space.");
  EXPECT_EQ(steps[5].title, u"The mail 's' is signed and/or encrypted and cannot be processed.");
  EXPECT_EQ(steps[6].title,
            u"Scanned folder 'Inbox' for HTML mails older than 30 day(s). HTML formatting was removed "
            u"from 3 item(s) saving a total of " +
                FormatSize(total));
  EXPECT_EQ(steps[6].saving, -1);
  for (size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(steps[i].status, TSComplete);
    EXPECT_EQ(steps[i].mailbox, kMailbox);
  }
  EXPECT_EQ(Counter(&ITVStatistics::get_HTMLFormattingRemoved), 3u);
  EXPECT_EQ(Counter(&ITVStatistics::get_HTMLFormattingRemovedSS), total);
  EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), 5u);
  for (int64_t message : {h, w, r, p, s, y}) {
    EXPECT_FALSE(Marked(message));
    EXPECT_EQ(HasFormatting(message), message != p);
  }

  // Processing.
  std::vector<LONG> before;
  for (int64_t message : removed) before.push_back(MessageSize(message));
  ASSERT_EQ(Run(false), S_OK);
  steps = Steps();
  ASSERT_EQ(steps.size(), 7u);
  ULONGLONG saved = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ULONGLONG saving = static_cast<ULONGLONG>(before[i] - MessageSize(removed[i]));
    EXPECT_GT(saving, 3900u);  // at least the HTML body went
    EXPECT_EQ(steps[i + 1].saving, static_cast<double>(saving));
    EXPECT_EQ(steps[i + 1].status, TSComplete);
    saved += saving;
  }
  EXPECT_EQ(steps[0].saving, static_cast<double>(saved));
  EXPECT_EQ(Counter(&ITVStatistics::get_HTMLFormattingRemovedSS), saved);
  EXPECT_EQ(Counter(&ITVStatistics::get_HTMLFormattingRemoved), 3u);
  EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), 5u);
  EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);
  for (int64_t message : {h, w, r, p, s}) EXPECT_TRUE(Marked(message));
  for (int64_t message : {h, w, r}) EXPECT_FALSE(HasFormatting(message));
  EXPECT_TRUE(HasFormatting(s));
  EXPECT_TRUE(HasFormatting(y));
  EXPECT_FALSE(Marked(y));
  EXPECT_EQ(Body(h), u"café au lait");
  EXPECT_EQ(Body(w), u"Ωmega");
  EXPECT_EQ(Body(s), u"secret");

  // Once handled, a message is not met again: y (unmarked, too young) ends the loop.
  ASSERT_EQ(Run(false), S_OK);
  EXPECT_EQ(Titles(), std::vector<std::u16string>{
                          u"Scanned folder 'Inbox' for HTML mails older than 30 day(s). No suitable items found"});
  EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), 0u);
}

// Inline attachments count in the estimate but are zipped only when the
// formatting is removed; unzipping the rewritten attachment gives back its
// bytes. A message that keeps its HTML keeps its pictures as they were.
TEST_F(HtmlRemovalPassTest, InlineAttachmentsAreZippedOnlyWithTheRemoval) {
  const std::vector<uint8_t> picture = PictureBytes();
  const int64_t m = Add({u"m", 40, -1, Bodies(300, 0, u"x", true), {InlinePicture(picture)}});
  const int64_t k = Add({u"k", 39, -1, Bodies(300, 0, u"x", true), {InlinePicture(picture)}, u"IPM.Note.SMIME"});
  // A long plain body and no formatting: even with the picture's saving the
  // removal would not pay, so the message is left alone, picture included.
  const int64_t q = Add({u"q", 38, -1, Bodies(0, 0, std::u16string(40000, u'q'), false), {InlinePicture(picture)}});

  ASSERT_EQ(Run(true), S_OK);
  auto steps = Steps();
  ASSERT_GE(steps.size(), 2u);
  EXPECT_GT(steps[1].saving, 300.0 - 2 - 2 + 10000);  // the picture's zip saving is in the estimate
  EXPECT_EQ(Attachment(m), std::make_pair(std::u16string(u"logo.bmp"), picture));

  ASSERT_EQ(Run(false), S_OK);
  EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);
  const auto [name, archive] = Attachment(m);
  EXPECT_EQ(name, u"logo.bmp.zip");
  EXPECT_LT(archive.size(), picture.size());
  EXPECT_TRUE(Unzip(archive) == picture);
  EXPECT_FALSE(HasFormatting(m));
  EXPECT_TRUE(Marked(m));
  // The zip step of the removal counts no attachment of its own.
  EXPECT_EQ(Counter(&ITVStatistics::get_AttachmentsZipped), 0u);
  // Signed: marked only.
  EXPECT_EQ(Attachment(k), std::make_pair(std::u16string(u"logo.bmp"), picture));
  EXPECT_TRUE(HasFormatting(k));
  EXPECT_TRUE(Marked(k));
  EXPECT_EQ(Attachment(q), std::make_pair(std::u16string(u"logo.bmp"), picture));
  EXPECT_TRUE(Marked(q));
  EXPECT_EQ(Titles()[3], u"Removing HTML formatting from 'q' would not save space.");
}

// A removal that fails or is stopped after the inline picture was rewritten
// saves nothing: the store keeps the original message, unmarked, for a later
// run. A failure is recorded on the message and the folder and counted once.
TEST_F(HtmlRemovalPassTest, AnInterruptedRemovalLeavesTheStoredMessageAsItWas) {
  const std::vector<uint8_t> picture = PictureBytes();
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "save fails" : "host stops");
    TearDown();
    SetUp();
    const int64_t m = Add({u"m", 40, -1, Bodies(300, 0, u"x", true), {InlinePicture(picture)}});
    const int64_t later = Add({u"later", 39, -1, Bodies(4000, 0, u"x", true)});
    if (fail) {
      FaultInjector::Instance().FailCall("IFennickMailMessage::Save", 1, E_ACCESSDENIED);
    } else {
      // Learn how many Continue questions come before Inbox's pass, then let
      // the host say stop at the question inside the removal's attachment walk.
      ASSERT_EQ(Run(true), S_OK);
      const auto log = m_host->Log();
      LONG before = 0;
      for (const auto& entry : log) {
        if (entry == u"Folder Inbox") break;
        before += entry == u"Continue";
      }
      m_host->StopAfterContinues(before + 1);
    }
    const LONG sizeBefore = MessageSize(m);
    ASSERT_EQ(Run(false), S_OK);

    EXPECT_EQ(Attachment(m), std::make_pair(std::u16string(u"logo.bmp"), picture));
    EXPECT_TRUE(HasFormatting(m));
    EXPECT_FALSE(Marked(m));
    EXPECT_EQ(MessageSize(m), sizeBefore);
    const auto steps = Steps();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_TRUE(steps[1].title.starts_with(fail ? u"Removing HTML formatting from item 'm'"
                                                : u"Removed HTML formatting from item 'm' ("));
    if (fail) {
      // Both end in error with the same code; the next message is still handled; no summary.
      EXPECT_EQ(steps[1].status, TSError);
      EXPECT_EQ(steps[1].hr, E_ACCESSDENIED);
      EXPECT_EQ(steps[0].status, TSError);
      EXPECT_EQ(steps[0].hr, E_ACCESSDENIED);
      ASSERT_EQ(steps.size(), 3u);
      EXPECT_EQ(steps[2].status, TSComplete);
      EXPECT_FALSE(HasFormatting(later));
      EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 1u);
      EXPECT_EQ(Counter(&ITVStatistics::get_HTMLFormattingRemoved), 1u);
      EXPECT_EQ(FaultInjector::Instance().StoreResets(), 1u);
    } else {
      // Stopped: counted with no saving; the pass asks no further row.
      EXPECT_EQ(steps[1].status, TSComplete);
      EXPECT_EQ(steps[1].saving, 0.0);
      EXPECT_EQ(Counter(&ITVStatistics::get_HTMLFormattingRemoved), 1u);
      EXPECT_TRUE(HasFormatting(later));
      EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);
    }
  }
}

// Failures of the measurement, of a row and of a fetch: where each is
// recorded and what becomes of the message.
TEST_F(HtmlRemovalPassTest, FailuresAreRecordedWhereTheyHappen) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::u16string> titles;  // "" for a title the case does not check
    std::vector<LONG> statuses;
    size_t failedStep;
    HRESULT hr;
    ULONGLONG errors;
    bool firstMarked;
  };
  const std::vector<Case> cases = {
      {"the measurement fails: left alone and marked",
       [] { FaultInjector::Instance().FailCall("IFennickMailMessage::GetPropertySize", 1, E_FAIL); },
       {kScanning, u"Calculating HTML formatting overhead", u"Removing HTML formatting from 'a' would not save space.",
        u"", u""},
       {TSComplete, TSError, TSComplete, TSComplete, TSComplete},
       1,
       E_FAIL,
       1,
       true},
      {"a row fails: the folder carries it",
       [] { FaultInjector::Instance().FailCall("IFennickMailMessage::get_HTMLRemoved", 1, E_ACCESSDENIED); },
       {kScanning, u""},
       {TSError, TSComplete},
       0,
       E_ACCESSDENIED,
       1,
       false},
      {"a fetch fails: the folder carries it",
       [] { FaultInjector::Instance().FailRow(WalkKind::Messages, 0, MAPI_E_CALL_FAILED); },
       {kScanning, u""},
       {TSError, TSComplete},
       0,
       MAPI_E_CALL_FAILED,
       1,
       false},
      {"fetches keep failing: the loop gives up before the last message",
       [] {
         for (unsigned row = 0; row < 5; ++row) FaultInjector::Instance().FailRow(WalkKind::Messages, row, E_FAIL);
       },
       {kScanning},
       {TSError},
       0,
       E_FAIL,
       5,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const int64_t a = Add({u"a", 40, -1, Bodies(4000, 0, u"x", true)});
    Add({u"b", 39, -1, Bodies(4000, 0, u"x", true)});
    Add({u"c", 38, -1, Bodies(4000, 0, u"x", true)});
    for (const char16_t* subject : {u"d", u"e", u"f"}) Add({subject, 37, -1, Bodies(4000, 0, u"x", true)});
    c.arrange();
    ASSERT_EQ(Run(false), S_OK);
    auto steps = Steps();
    // Only the first steps are checked; the rest are the later messages, handled.
    ASSERT_GE(steps.size(), c.titles.size());
    if (c.errors > 1) {
      EXPECT_EQ(steps.size(), c.titles.size());
    }
    ExpectFailureRecorded(steps, c.titles, c.statuses, c.failedStep, c.hr, c.errors);
    EXPECT_EQ(Marked(a), c.firstMarked);
    if (c.errors == 1) {
      EXPECT_EQ(Counter(&ITVStatistics::get_HTMLFormattingRemoved), 5u);
    }
  }
}

// A test stream that hands its bytes out in reads of at most `step` bytes,
// or fails every read.
class CChunkedStream : public CComObjectRootEx<CComMultiThreadModel>, public CReadOnlyTestStream {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CChunkedStream)
    COM_INTERFACE_ENTRY(IStream)
  END_COM_MAP()

  static CComPtr<IStream> Make(std::u16string text, ULONG step, HRESULT fail = S_OK) {
    CComObject<CChunkedStream>* object = nullptr;
    CComObject<CChunkedStream>::CreateInstance(&object);
    object->m_bytes.resize(text.size() * 2);
    std::memcpy(object->m_bytes.data(), text.data(), object->m_bytes.size());
    object->m_step = step;
    object->m_fail = fail;
    CComPtr<IStream> stream;
    object->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    return stream;
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (FAILED(m_fail)) return m_fail;
    const ULONG n = static_cast<ULONG>(std::min<size_t>({cb, m_step, m_bytes.size() - m_position}));
    std::memcpy(pv, m_bytes.data() + m_position, n);
    m_position += n;
    *pcbRead = n;
    return n < cb ? S_FALSE : S_OK;
  }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_position = 0;
  ULONG m_step = 0;
  HRESULT m_fail = S_OK;
};

// The body converts strictly, whole, whatever the stream's read sizes.
TEST(HtmlBodyAnsiTest, TheWholeBodyIsTestedStrictly) {
  const std::u16string longAnsi(5000, u'a');  // more than one 8184-byte chunk
  std::u16string splitPair(4091, u'a');       // a surrogate pair across the first chunk's end
  splitPair += u"\U0001F600";
  struct Case {
    const char* name;
    std::u16string text;
    ULONG step;
    bool compatible;
  };
  const std::vector<Case> cases = {
      {"empty", u"", 8184, true},
      {"Windows-1252 letters and signs", u"café – 20 € „quoted“", 8184, true},
      {"a letter outside it", u"Ωmega", 8184, false},
      {"no best fit: ā is not a", u"ā", 8184, false},
      {"a character past the first chunk", longAnsi + u"Ω", 8184, false},
      {"short reads are not the end", longAnsi + u"Ω", 100, false},
      {"odd reads split code units", u"café € \u00ff", 3, true},
      {"odd reads, then a letter outside it", u"café Ω", 1, false},
      {"a surrogate pair split by the chunk", splitPair, 8184, false},
      {"long and compatible", longAnsi + u"é", 8184, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CTVAttachmentProcessorTestAccess::IsBodyAnsiCompatible(CChunkedStream::Make(c.text, c.step)),
              c.compatible);
  }
  EXPECT_THROW(CTVAttachmentProcessorTestAccess::IsBodyAnsiCompatible(CChunkedStream::Make(u"x", 10, E_FAIL)),
               CAtlException);
}

}  // namespace
}  // namespace removal_pass_test
