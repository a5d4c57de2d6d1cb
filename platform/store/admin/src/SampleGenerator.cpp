/*
 * Fills mailboxes and public folders with invented mail, appointments, tasks and contacts. A
 * Writer turns a category into a Draft, a set of properties with its attachments and recipients,
 * and the Fill methods store each draft through the database. The attachment bytes come from one
 * Library shared by the whole process. A Writer draws everything from a single random sequence, so
 * adding, dropping or moving a draw changes all that follows it for the same seed. Generate fills
 * an existing server, while MakeDefaultOrganisation creates the organisation first.
 */
#include "SampleGenerator.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "AdminError.h"
#include "Base64.h"
#include "MapiCode.h"
#include "MapiTags.h"
#include "MimeText.h"
#include "OrganisationBuilder.h"
#include "SampleRandom.h"
#include "StoreText.h"
#include "TimeApi.h"

namespace qn::store::admin {
namespace {

// A FILETIME counts steps of 100 nanoseconds, ten million to the second; all times in this code
// are in these ticks.
constexpr uint64_t kTicksPerSecond = 10'000'000ull;
constexpr uint64_t kTicksPerDay = 86'400ull * kTicksPerSecond;
constexpr uint64_t kUnixEpochTicks = 116'444'736'000'000'000ull;  // 1970-01-01 as FILETIME

// Outlook's property sets for the appointment and task properties.
constexpr GUID kPsetidAppointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kPsetidTask = {0x00062003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// These numbers are fixed within their property set, but the property id they map to belongs to a
// store. The Writer looks those ids up in its constructor.
constexpr LONG kLidRecurring = 0x8223;
constexpr LONG kLidPercentComplete = 0x8102;
constexpr LONG kLidTaskComplete = 0x811C;

// Holds bare pointers and owns nothing. The tables below point to literals, but the owner made in
// FillMailbox points into a mailbox record, which has to outlive every use of it.
struct Person {
  const char16_t* name;
  const char16_t* email;
};

// Senders, recipients, organisers and contacts are drawn from here. Two names have letters outside
// ASCII, so address headers need encoding too.
constexpr Person kPeople[] = {
    {u"Dana Whitfield", u"dana.whitfield@northwind.example"},
    {u"Marek Novak", u"marek.novak@contoso.example"},
    {u"Priya Raman", u"priya.raman@fabrikam.example"},
    {u"J\u00FCrgen Wei\u00DF", u"juergen.weiss@litware.example"},
    {u"Sofia Lind", u"sofia.lind@adventure-works.example"},
    {u"Tom\u00E1s Ortega", u"tomas.ortega@northwind.example"},
    {u"Amelia Hart", u"amelia.hart@tailspin.example"},
    {u"Kenji Sato", u"kenji.sato@wingtip.example"},
    {u"Nadia Haddad", u"nadia.haddad@contoso.example"},
    {u"Oliver Brandt", u"oliver.brandt@fabrikam.example"},
};

// The last few subjects use umlauts, accents, Cyrillic and Chinese, so that stored text and
// encoded headers are exercised beyond ASCII.
constexpr const char16_t* kSubjects[] = {
    u"Quarterly report",
    u"Budget review for next year",
    u"Delivery schedule",
    u"Invoice 2024-0147",
    u"Minutes of Monday's meeting",
    u"Project plan, second draft",
    u"Server maintenance this weekend",
    u"Customer feedback summary",
    u"Travel arrangements",
    u"Contract renewal",
    u"Sales figures by region",
    u"Welcome to the team",
    u"\u00DCberpr\u00FCfung der Zahlen",
    u"R\u00E9union de projet \u00E0 Lyon",
    u"\u0421\u043C\u0435\u0442\u0430 \u043F\u0440\u043E\u0435\u043A\u0442\u0430",
    u"\u4F1A\u8BAE\u7EAA\u8981",
};

constexpr const char16_t* kJunkSubjects[] = {
    u"You have WON a prize!!!",
    u"Cheap watches, limited offer",
    u"Your account needs verification",
    u"Increase your sales 300%",
};

// Property maps are keyed by the id alone, without the type half of the tag, so reads and writes
// must both go through this.
ULONG Id(ULONG tag) { return PROP_ID(tag); }

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// Sample mail imitates what older clients sent (whole encoded values, quoted
// names), and its generated stores stay the same from one version to the next.
constexpr auto kForm = qn::mime::HeaderForm::kWhole;

// A mail date, in UTC as it travels.
std::string MailDate(uint64_t ticks) {
  const FILETIME when = qn::U64ToFileTime(ticks);
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&when, &utc)) throw AdminError(E_INVALIDARG, "a sample time that is no date");
  return qn::mime::FormatMailDate(utc, kForm);
}

// The same constant serves the Content-Type value and the body built with it, since a reader finds
// the parts only if the two agree.
constexpr const char* kAlternative = "=_alt";
constexpr const char* kSigned = "=_signed";

// A Content-Type of UTF-8 text.
std::string Utf8Type(std::string_view type) { return qn::mime::FormatMimeValue(type, {{"charset", "utf-8"}}, kForm); }

std::string Multipart(std::string_view subtype, std::string_view boundary) {
  return qn::mime::FormatMimeValue("multipart/" + std::string(subtype), {{"boundary", std::string(boundary)}}, kForm);
}

// The entity names its digest; the transport headers do not.
std::string SignedType(bool withDigest) {
  std::vector<qn::mime::MimeParameter> parameters{{"protocol", "application/pkcs7-signature"}};
  if (withDigest) parameters.push_back({"micalg", "sha-256"});
  parameters.push_back({"boundary", kSigned});
  return qn::mime::FormatMimeValue("multipart/signed", parameters, kForm);
}

std::string HeaderText(std::u16string_view text) { return qn::mime::EncodeHeaderText(Utf8(text), kForm); }

std::string Address(const Person& p) { return qn::mime::FormatAddressList({{Utf8(p.name), Utf8(p.email)}}, kForm); }

// Escapes what matters between tags. Quotes are left alone, so the result must not be put into an
// attribute value. UTF-8 bytes pass through unchanged.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

PropValue Text(std::u16string_view v) { return PropValue::Text(std::u16string(v)); }
PropValue TextUtf8(std::string_view v) { return PropValue::Text(Utf8ToUtf16(v)); }

}  // namespace

// The attachment files every message draws from, made once per generator.
struct SampleGenerator::Library {
  // One attachment with the properties that go with it. `weight` is its share in the draw made by
  // Pick.
  struct File {
    std::u16string name;
    std::u16string extension;
    std::u16string mimeTag;
    PropValue data;
    unsigned weight;
  };
  std::vector<File> files;
  unsigned totalWeight = 0;
  PropValue inlineImage;    // a small PNG
  PropValue encryptedBlob;  // stands in for an enveloped PKCS #7 body
  std::string signature;    // base64 of a detached signature's bytes

  Library() {
    auto add = [&](std::u16string name, std::u16string mime, Bytes data, unsigned weight) {
      // The extension keeps its dot and is taken before `name` is moved away on the next
      // statement. A name without a dot would make substr throw.
      std::u16string ext = name.substr(name.rfind(u'.'));
      files.push_back({std::move(name), std::move(ext), std::move(mime), PropValue::Binary(std::move(data)), weight});
      totalWeight += weight;
    };
    // Weights per thousand attachments: mostly small files, as in real mail,
    // with a few above the large-attachment default and above 1 MiB.
    add(u"notes.txt", u"text/plain", SampleFiles::Text(3'000, 1), 200);
    // The weights from notes.txt to photos.zip add up to 1000, so a weight of 60 means 6 in 100.
    // Changing one calls for a change in another if they are to remain thousandths; Pick itself
    // works with any total.
    add(u"meeting-notes.txt", u"text/plain", SampleFiles::Text(20'000, 2), 60);
    add(u"figures.csv", u"text/csv", SampleFiles::Csv(40, 3), 150);
    add(u"sales-2024.csv", u"text/csv", SampleFiles::Csv(1'500, 4), 30);
    add(u"logo.bmp", u"image/bmp", SampleFiles::Bmp(64, 48), 100);
    // Rows of 1200 bytes times 450, plus 54 for the headers, make 540,054 bytes. The scan below
    // comes to 1,800,054.
    add(u"floorplan.bmp", u"image/bmp", SampleFiles::Bmp(400, 450), 3);  // above the large-attachment default
    add(u"scan.bmp", u"image/bmp", SampleFiles::Bmp(1000, 600), 1);      // above 1 MiB
    add(u"chart.png", u"image/png", SampleFiles::Png(240, 160), 120);
    add(u"brochure.pdf", u"application/pdf", SampleFiles::Pdf(2, 5), 120);
    add(u"handbook.pdf", u"application/pdf", SampleFiles::Pdf(12, 6), 25);
    add(u"proposal.docx", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
        SampleFiles::Docx(30, 7), 131);
    add(u"photos.zip", u"application/zip",
        SampleFiles::Zip(
            {{"photos/site-1.bmp", SampleFiles::Bmp(160, 120)}, {"photos/readme.txt", SampleFiles::Text(900, 8)}}),
        60);
    // Kept out of `files`, so neither Pick nor the message with one of every file can bring it in
    // as an ordinary attachment.
    inlineImage = PropValue::Binary(SampleFiles::Png(120, 40));
    // Random bytes hardly compress, much like real encrypted data. The fixed seed keeps them the
    // same in every run.
    SampleRandom noise(99);
    Bytes blob(6'000);
    for (auto& b : blob) b = static_cast<uint8_t>(noise.Next());
    encryptedBlob = PropValue::Binary(blob);
    // The first 1200 bytes of the same noise serve as the signature, which is 1600 characters in
    // base64.
    std::string sig(blob.begin(), blob.begin() + 1'200);
    signature = qn::ToBase64(sig);
  }

  // An unknown name gives the first file instead of an error, so renaming a file above quietly
  // changes what its callers attach.
  const File& Named(std::u16string_view name) const {
    for (const File& f : files)
      if (f.name == name) return f;
    return files.front();
  }

  // Draws below the total and walks the list, taking off each weight it passes. A draw of 230 is
  // not below 200, leaves 30, and 30 is below 60, so the second file is chosen.
  const File& Pick(SampleRandom& random) const {
    uint64_t r = random.Below(totalWeight);
    for (const File& f : files) {
      if (r < f.weight) return f;
      r -= f.weight;
    }
    return files.back();
  }
};

// A message not yet stored. The Writer's methods fill it step by step, and the Fill methods pass
// its parts to CreateMessage.
struct SampleGenerator::Draft {
  int64_t folderId = 0;
  PropMap props;
  std::vector<PropMap> attachments;
  std::vector<PropMap> recipients;
};

// Makes the messages of one store from one random sequence.
class SampleGenerator::Writer {
 public:
  // Where each kind of item goes. Make picks the field for the category, and a folder left at 0
  // has not been looked up.
  struct Folders {
    int64_t inbox = 0, projects = 0, sent = 0, deleted = 0, junk = 0, drafts = 0, calendar = 0, tasks = 0, contacts = 0;
  };

  Writer(OrgDatabase& db, const Library& library, int64_t storeId, uint64_t now, int maxAgeDays, uint64_t seed,
         Person owner, std::u16string serverName)
      : m_library(library),
        m_random(seed),
        m_now(now),
        m_maxAgeDays(maxAgeDays < 1 ? 1 : maxAgeDays),
        m_owner(owner),
        m_server(std::move(serverName)),
        m_seed(seed) {
    // The ids are resolved for this storeId, so drafts made by this Writer may only be stored
    // there; in another store the same ids could mean other properties.
    m_recurringId = db.NamedPropId(storeId, {kPsetidAppointment, MNID_ID, kLidRecurring, {}}, true);
    m_percentId = db.NamedPropId(storeId, {kPsetidTask, MNID_ID, kLidPercentComplete, {}}, true);
    m_taskCompleteId = db.NamedPropId(storeId, {kPsetidTask, MNID_ID, kLidTaskComplete, {}}, true);
  }

  // Hands out the Writer's own sequence, not a copy: what a caller draws shifts everything made
  // afterwards.
  SampleRandom& Random() { return m_random; }

  // Chooses a category by percentage. The weights add up to 100 and stand in the order of the
  // enumerators, since the index is cast straight to SampleCategory; a new category needs its
  // weight in the same place. A draw of 30 loses 12 and then 16, leaving 2, which is below 6 and
  // gives category 2.
  SampleCategory Draw() {
    static constexpr std::array<unsigned, kFixedTour> kWeights = {12, 16, 6, 8, 2, 1, 2, 7, 15,
                                                                  8,  5,  2, 6, 3, 1, 3, 2, 1};
    uint64_t r = m_random.Below(100);
    for (int i = 0; i < kFixedTour; ++i) {
      if (r < kWeights[i]) return static_cast<SampleCategory>(i);
      r -= kWeights[i];
    }
    // Not reached while the weights add up to 100.
    return SampleCategory::InboxPlain;
  }

  // The index is stored first because content ids, message ids and Received lines are made from
  // it. It has to differ between the messages of one Writer, or those ids repeat. The number
  // passed to Received is the chance, in percent, of attachments.
  Draft Make(SampleCategory category, const Folders& f, int index) {
    m_index = index;
    switch (category) {
      case SampleCategory::InboxPlain:
        return Received(f.inbox, Format::Plain, 25);
      case SampleCategory::InboxHtml:
        return Received(f.inbox, Format::Html, 30);
      case SampleCategory::InboxHtmlInline:
        return Received(f.inbox, Format::HtmlInline, 30);
      case SampleCategory::InboxRtf:
        return Received(f.inbox, Format::Rtf, 30);
      case SampleCategory::InboxSigned:
        return Smime(f.inbox, false);
      case SampleCategory::InboxEncrypted:
        return Smime(f.inbox, true);
      case SampleCategory::InboxUndated: {
        Draft d = Received(f.inbox, Format::Plain, 50);
        d.props.erase(Id(PR_CLIENT_SUBMIT_TIME));  // some gateways deliver without a Date
        return d;
      }
      case SampleCategory::ProjectMail:
        // The first project mail carries one of every file, so every mailbox
        // has each type and size, the large and already compressed ones too.
        return Received(f.projects, m_random.Percent(50) ? Format::Html : Format::Rtf, 60, index < kFixedTour);
      case SampleCategory::Sent:
        return Sent(f.sent);
      case SampleCategory::Deleted:
        return Received(f.deleted, m_random.Percent(50) ? Format::Html : Format::Plain, 25);
      case SampleCategory::Junk:
        return Junk(f.junk);
      case SampleCategory::Draft:
        return DraftItem(f.drafts);
      case SampleCategory::AppointmentPast:
        return Appointment(f.calendar, false, false);
      case SampleCategory::AppointmentFuture:
        return Appointment(f.calendar, true, false);
      case SampleCategory::AppointmentRecurring:
        return Appointment(f.calendar, false, true);
      case SampleCategory::TaskComplete:
        return Task(f.tasks, true);
      case SampleCategory::TaskOpen:
        return Task(f.tasks, false);
      case SampleCategory::Contact:
        return Contact(f.contacts);
      case SampleCategory::Count:
        break;
    }
    // A value outside the enumeration, or Count itself, still yields a plain mail without
    // attachments.
    return Received(f.inbox, Format::Plain, 0);
  }

  // A post in a public folder: an item put there directly, or mailed to it.
  Draft Post(int64_t folderId) {
    // Starts as received mail. In seven cases of ten the traces of transport are then taken off:
    // the headers, the MIME form and the recipients, both as rows and as display lists. The rest
    // stay as mail sent to the folder.
    Draft d = Received(folderId, m_random.Percent(50) ? Format::Html : Format::Plain, 40);
    if (m_random.Percent(70)) {
      d.props[Id(PR_MESSAGE_CLASS_W)] = Text(u"IPM.Post");
      d.props.erase(Id(PR_TRANSPORT_MESSAGE_HEADERS_W));
      d.props.erase(Id(PR_INTERNET_CONTENT));
      d.props.erase(Id(PR_DISPLAY_TO_W));
      d.props.erase(Id(PR_DISPLAY_CC_W));
      d.recipients.clear();
    }
    return d;
  }

  // A future meeting begins 1 to 90 days from now, any other at a random age in the past. A
  // recurring one differs only by its flag; no pattern is written.
  Draft Appointment(int64_t folderId, bool future, bool recurring) {
    Draft d = Base(folderId, u"IPM.Appointment", u"Meeting: " + std::u16string(Subject()));
    uint64_t start =
        future ? m_now + static_cast<uint64_t>(m_random.Between(1, 90)) * kTicksPerDay : m_now - AgeTicks();
    // Rounds down by dropping the remainder of 1800 seconds, so 10:47 becomes 10:30. The end is
    // then one to four half hours later.
    start -= start % (kTicksPerSecond * 1800);  // on the half hour
    uint64_t end = start + static_cast<uint64_t>(m_random.Between(1, 4)) * 1800 * kTicksPerSecond;
    d.props[Id(PR_START_DATE)] = PropValue::SysTime(start);
    d.props[Id(PR_END_DATE)] = PropValue::SysTime(end);
    // Created 1 to 14 days before the start or before now, whichever is earlier, so that a future
    // meeting is not itself created in the future.
    SetTimes(d, std::min(start, m_now) - kTicksPerDay * static_cast<uint64_t>(m_random.Between(1, 14)));
    // The flag is written false or left out alike; both mean a single occurrence.
    if (recurring)
      d.props[m_recurringId] = PropValue::Bool(true);
    else if (m_random.Percent(50))
      d.props[m_recurringId] = PropValue::Bool(false);
    const Person& organiser = Someone();
    SetSender(d, organiser);
    AddRecipient(d, m_owner, MAPI_TO);
    SetBody(d, m_random.Percent(50) ? Format::Plain : Format::Rtf);
    if (m_random.Percent(15)) AddFile(d, m_library.Named(u"proposal.docx"));  // the agenda as a document
    return d;
  }

  // SetTimes writes the creation time into both fields, so the later modification time has to be
  // set after it.
  Draft Task(int64_t folderId, bool complete) {
    Draft d = Base(folderId, u"IPM.Task", u"Task: " + std::u16string(Subject()));
    uint64_t modified = m_now - AgeTicks();
    SetTimes(d, modified - kTicksPerDay * static_cast<uint64_t>(m_random.Between(1, 30)));
    d.props[Id(PR_LAST_MODIFICATION_TIME)] = PropValue::SysTime(modified);
    if (complete) {
      d.props[m_percentId] = PropValue::Double(1.0);
      d.props[m_taskCompleteId] = PropValue::Bool(true);
    } else if (m_random.Percent(70)) {
      // About three in ten open tasks carry neither property, so readers must cope with their
      // absence; the others are at 0 or 50 percent.
      d.props[m_percentId] = PropValue::Double(m_random.Percent(50) ? 0.0 : 0.5);
      d.props[m_taskCompleteId] = PropValue::Bool(false);
    }
    SetBody(d, Format::Plain);
    return d;
  }

  // The person's name serves as both subject and display name. A contact gets no body, sender or
  // recipients.
  Draft Contact(int64_t folderId) {
    const Person& p = Someone();
    Draft d = Base(folderId, u"IPM.Contact", p.name);
    d.props[Id(PR_DISPLAY_NAME_W)] = Text(p.name);
    d.props[Id(PR_EMAIL_ADDRESS_W)] = Text(p.email);
    SetTimes(d, m_now - AgeTicks());
    return d;
  }

 private:
  // HtmlInline is Html with one or two pictures shown in the text, which also become hidden
  // attachments.
  enum class Format { Plain, Html, HtmlInline, Rtf };

  std::u16string_view Subject() { return kSubjects[m_random.Below(std::size(kSubjects))]; }
  const Person& Someone() { return kPeople[m_random.Below(std::size(kPeople))]; }

  // Ages from hours to years: a third recent, a third within half a year,
  // the rest up to the oldest.
  uint64_t AgeTicks() {
    // Every bound is capped at the oldest age, so the ranges stay valid for a small maximum. With
    // 100 days the second band runs from 30 to 100 and the third is always 100; with 400 the third
    // runs from 180 to 400.
    int64_t days;
    uint64_t band = m_random.Below(100);
    int64_t oldest = m_maxAgeDays;
    if (band < 35)
      days = m_random.Between(0, std::min<int64_t>(29, oldest));
    else if (band < 65)
      days = m_random.Between(std::min<int64_t>(30, oldest), std::min<int64_t>(179, oldest));
    else
      days = m_random.Between(std::min<int64_t>(180, oldest), oldest);
    // A random time of day is added on top, so an item can be up to a day less one second older
    // than the chosen number of days.
    return static_cast<uint64_t>(days) * kTicksPerDay + m_random.Below(86'400) * kTicksPerSecond;
  }

  // The properties every item has, marked as read and of normal importance. Callers change the
  // flags afterwards where the item is unread, sent or a draft.
  Draft Base(int64_t folderId, std::u16string_view messageClass, std::u16string subject) {
    Draft d;
    d.folderId = folderId;
    d.props[Id(PR_MESSAGE_CLASS_W)] = Text(messageClass);
    // Copied before the next statement moves the subject out.
    d.props[Id(PR_NORMALIZED_SUBJECT_W)] = Text(subject);
    d.props[Id(PR_SUBJECT_W)] = PropValue::Text(std::move(subject));
    d.props[Id(PR_MESSAGE_FLAGS)] = PropValue::Long(MSGFLAG_READ);
    d.props[Id(PR_IMPORTANCE)] = PropValue::Long(1);
    return d;
  }

  // An item untouched since its creation has equal times; a caller with a later change overwrites
  // the second.
  void SetTimes(Draft& d, uint64_t created) {
    d.props[Id(PR_CREATION_TIME)] = PropValue::SysTime(created);
    d.props[Id(PR_LAST_MODIFICATION_TIME)] = PropValue::SysTime(created);
  }

  // The sender and the person represented are the same, so no item here is sent on behalf of
  // another. Call it before an HTML SetBody, which signs with this name.
  void SetSender(Draft& d, const Person& p) {
    d.props[Id(PR_SENDER_NAME_W)] = Text(p.name);
    d.props[Id(PR_SENDER_EMAIL_ADDRESS_W)] = Text(p.email);
    d.props[Id(PR_SENDER_ADDRTYPE_W)] = Text(u"SMTP");
    d.props[Id(PR_SENT_REPRESENTING_NAME_W)] = Text(p.name);
    d.props[Id(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W)] = Text(p.email);
  }

  // Keeps two views in step: the recipient row and the display list, which grows as "Dana
  // Whitfield; Sofia Lind". Rows and lists must be cleared together, as Post does.
  void AddRecipient(Draft& d, const Person& p, LONG type) {
    PropMap r;
    r[Id(PR_DISPLAY_NAME_W)] = Text(p.name);
    r[Id(PR_EMAIL_ADDRESS_W)] = Text(p.email);
    r[Id(PR_ADDRTYPE_W)] = Text(u"SMTP");
    r[Id(PR_RECIPIENT_TYPE)] = PropValue::Long(type);
    d.recipients.push_back(std::move(r));
    ULONG display = type == MAPI_CC ? Id(PR_DISPLAY_CC_W) : Id(PR_DISPLAY_TO_W);
    // A blind copy has its row by now but must not appear in a display list.
    if (type == MAPI_BCC) return;
    auto it = d.props.find(display);
    std::u16string list = it == d.props.end() ? std::u16string() : it->second.AsText() + u"; ";
    d.props[display] = PropValue::Text(list + p.name);
  }

  std::vector<std::string> Paragraphs(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
      out.push_back(SampleFiles::Prose(static_cast<size_t>(m_random.Between(15, 90)), m_random.Next()));
    return out;
  }

  // Writes the plain text in every case and adds RTF or HTML for the other formats. The paragraphs
  // are returned because Smime builds its signed part from the same text. `heavyHtml` has an
  // effect only with the two HTML formats.
  std::vector<std::string> SetBody(Draft& d, Format format, bool heavyHtml = false) {
    std::vector<std::string> paragraphs = Paragraphs(static_cast<size_t>(m_random.Between(1, 6)));
    std::string plain;
    for (const std::string& p : paragraphs) plain += p + "\r\n\r\n";
    d.props[Id(PR_BODY_W)] = TextUtf8(plain);
    if (format == Format::Rtf) {
      d.props[Id(PR_RTF_COMPRESSED)] = PropValue::Binary(SampleFiles::CompressedRtf(SampleFiles::Rtf(paragraphs)));
      d.props[Id(PR_RTF_IN_SYNC)] = PropValue::Bool(true);
    } else if (format == Format::Html || format == Format::HtmlInline) {
      std::string html =
          "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
          "<style>body{font-family:Calibri,Arial,sans-serif;font-size:11pt}p.MsoNormal{margin:0cm}"
          "table.grid{border-collapse:collapse}</style></head><body lang=\"EN-GB\">";
      // Sixty table rows full of markup make the HTML far larger than the text it carries, as in
      // advertising mail.
      if (heavyHtml) {
        html += "<table class=\"grid\" width=\"600\">";
        for (int row = 0; row < 60; ++row)
          html +=
              "<tr><td style=\"background-color:#f0f0f0;padding:4px\"><font face=\"Arial\" color=\"#333333\">"
              "<b>Offer " +
              std::to_string(row) + "</b></font></td><td style=\"padding:4px\">" +
              HtmlEscape(SampleFiles::Prose(8, m_random.Next())) + "</td></tr>";
        html += "</table>";
      }
      for (const std::string& p : paragraphs)
        html +=
            "<p class=\"MsoNormal\"><span style=\"font-size:11.0pt;color:#1F497D\">" + HtmlEscape(p) + "</span></p>";
      if (format == Format::HtmlInline) {
        int images = static_cast<int>(m_random.Between(1, 2));
        for (int i = 1; i <= images; ++i) {
          // The id is made of the picture's number, the low half of the seed and the message
          // index, so it is unique within a mailbox. The img tag and the attachment must have the
          // same string, or the picture is not found.
          char cid[64];
          snprintf(cid, sizeof cid, "image%03d.png@%08llX.%08X", i,
                   static_cast<unsigned long long>(m_seed & 0xFFFFFFFF), static_cast<unsigned>(m_index));
          html += "<p><img width=\"120\" height=\"40\" src=\"cid:" + std::string(cid) + "\" alt=\"image\"></p>";
          PropMap a;
          char name[32];
          snprintf(name, sizeof name, "image%03d.png", i);
          a[Id(PR_ATTACH_METHOD)] = PropValue::Long(ATTACH_BY_VALUE);
          a[Id(PR_ATTACH_FILENAME_W)] = TextUtf8(name);
          a[Id(PR_ATTACH_LONG_FILENAME_W)] = TextUtf8(name);
          a[Id(PR_DISPLAY_NAME_W)] = TextUtf8(name);
          a[Id(PR_ATTACH_EXTENSION_W)] = Text(u".png");
          a[Id(PR_ATTACH_MIME_TAG_W)] = Text(u"image/png");
          a[Id(PR_ATTACH_CONTENT_ID_W)] = TextUtf8(cid);
          // Marked hidden because the picture is seen in the text, not listed as a file. It still
          // counts as an attachment in the totals.
          a[Id(PR_ATTACHMENT_HIDDEN)] = PropValue::Bool(true);
          a[Id(PR_RENDERING_POSITION)] = PropValue::Long(-1);
          a[Id(PR_ATTACH_DATA_BIN)] = m_library.inlineImage;
          d.attachments.push_back(std::move(a));
        }
      }
      // Without a sender the owner of the mailbox signs.
      auto sender = d.props.find(Id(PR_SENDER_NAME_W));
      std::u16string signOff = sender == d.props.end() ? std::u16string(m_owner.name) : sender->second.AsText();
      html += "<p class=\"MsoNormal\">Kind regards,<br>" + HtmlEscape(Utf8(signOff)) + "</p></body></html>";
      d.props[Id(PR_HTML)] = PropValue::Binary(Bytes(html.begin(), html.end()));
    }
    return paragraphs;
  }

  // Outlook keeps an RTF twin of the HTML body of mail it composed.
  void AddRtfTwin(Draft& d) {
    // SetBody must have run: `at` throws if there is no plain body to make the RTF from.
    std::string plain = Utf8(d.props.at(Id(PR_BODY_W)).AsText());
    d.props[Id(PR_RTF_COMPRESSED)] = PropValue::Binary(SampleFiles::CompressedRtf(SampleFiles::Rtf({plain})));
    d.props[Id(PR_RTF_IN_SYNC)] = PropValue::Bool(true);
  }

  // The store keeps the MIME form of Internet mail it received whole.
  void AddInternetContent(Draft& d, const std::string& headers) {
    // Needs both the HTML and the plain body, and `at` throws if either is absent, so only HTML
    // messages may come here.
    const auto& html = d.props.at(Id(PR_HTML)).AsBinary();
    // The plain part goes first and the HTML second, since multipart/alternative lists its parts
    // from the simplest to the richest.
    const std::string mime =
        headers + qn::mime::BuildMultipartContent(
                      "alternative", kAlternative,
                      {{{{"Content-Type", Utf8Type("text/plain")}}, Utf8(d.props.at(Id(PR_BODY_W)).AsText())},
                       {{{"Content-Type", Utf8Type("text/html")}}, std::string(html.begin(), html.end())}});
    d.props[Id(PR_INTERNET_CONTENT)] = PropValue::Binary(Bytes(mime.begin(), mime.end()));
  }

  void AddFile(Draft& d, const Library::File& file) {
    PropMap a;
    a[Id(PR_ATTACH_METHOD)] = PropValue::Long(ATTACH_BY_VALUE);
    a[Id(PR_ATTACH_FILENAME_W)] = Text(file.name);
    a[Id(PR_ATTACH_LONG_FILENAME_W)] = Text(file.name);
    a[Id(PR_DISPLAY_NAME_W)] = Text(file.name);
    a[Id(PR_ATTACH_EXTENSION_W)] = Text(file.extension);
    a[Id(PR_ATTACH_MIME_TAG_W)] = Text(file.mimeTag);
    // A position of -1 says that the attachment has no place of its own in the body text.
    a[Id(PR_RENDERING_POSITION)] = PropValue::Long(-1);
    a[Id(PR_ATTACH_DATA_BIN)] = file.data;
    d.attachments.push_back(std::move(a));
  }

  // With the given chance in percent, adds between 1 and `most` attachments. The same file may be
  // drawn twice for one message.
  void AddFiles(Draft& d, unsigned chance, int most) {
    if (!m_random.Percent(chance)) return;
    int count = static_cast<int>(m_random.Between(1, most));
    for (int i = 0; i < count; ++i) {
      if (m_random.Percent(3)) {
        // A link to a file on a share: nothing to zip, still an attachment.
        PropMap a;
        // Only the path is stored and no data property is set, so code that reads attachments must
        // not expect bytes in each of them.
        a[Id(PR_ATTACH_METHOD)] = PropValue::Long(ATTACH_BY_REFERENCE);
        a[Id(PR_ATTACH_LONG_FILENAME_W)] = Text(u"plan.xlsx");
        a[Id(PR_DISPLAY_NAME_W)] = Text(u"plan.xlsx");
        a[Id(PR_ATTACH_EXTENSION_W)] = Text(u".xlsx");
        a[Id(PR_ATTACH_LONG_PATHNAME_W)] = Text(u"\\\\FILES\\Projects\\plan.xlsx");
        d.attachments.push_back(std::move(a));
      } else {
        AddFile(d, m_library.Pick(m_random));
      }
    }
  }

  // Builds the transport headers from the finished draft: it reads the subject and whether there
  // are attachments, so it must run after those are set. `delivery` may not be before `submit`,
  // because their difference is taken unsigned.
  std::string Headers(const Draft& d, const Person& from, uint64_t submit, uint64_t delivery, bool junk,
                      const std::string& contentType) {
    char messageId[96];
    // The seed and index make the id, followed by the domain of the sender's address. If an
    // address had no @, find would give npos, adding 1 wraps it to 0, and the whole address would
    // be used.
    snprintf(messageId, sizeof messageId, "<%016llX.%06X@%s>", static_cast<unsigned long long>(m_seed),
             static_cast<unsigned>(m_index),
             Utf8(std::u16string(from.email).substr(std::u16string(from.email).find(u'@') + 1)).c_str());
    std::string host = Utf8(m_server) + ".tarvel.local";
    std::vector<qn::mime::MimeHeader> h;
    // Each server puts its line above the earlier ones, so the last hop comes first.
    h.push_back({"Received", "from mail.gateway.example (192.0.2.25) by " + host +
                                 " with Microsoft SMTP Server id 8.3.485.1; " + MailDate(delivery)});
    // The first hop is dated five seconds before delivery, or at submission if the two are closer
    // than that. The remainder of 200 keeps the last octet between 10 and 209.
    h.push_back({"Received", "from outbound.sender.example ([198.51.100." + std::to_string(10 + m_index % 200) +
                                 "]) by mail.gateway.example with ESMTPS id " + std::to_string(100000 + m_index) +
                                 "; " +
                                 MailDate(delivery - std::min<uint64_t>(delivery - submit, 5 * kTicksPerSecond))});
    h.push_back({"From", Address(from)});
    h.push_back({"To", Address(m_owner)});
    h.push_back({"Subject", HeaderText(d.props.at(Id(PR_SUBJECT_W)).AsText())});
    h.push_back({"Date", MailDate(submit)});
    h.push_back({"Message-ID", messageId});
    h.push_back({"MIME-Version", "1.0"});
    h.push_back({"Content-Type", contentType});
    h.push_back({"X-MS-Has-Attach", d.attachments.empty() ? "" : "yes"});
    if (junk) {
      h.push_back({"X-Spam-Flag", "YES"});
      h.push_back({"X-Spam-Score", "9.7"});
    }
    h.push_back({"X-Mailer", "Sample Mailer 2.1"});
    return qn::mime::BuildHeaderBlock(h);
  }

  // Mail that came in over the Internet into `folderId`.
  Draft Received(int64_t folderId, Format format, unsigned attachChance, bool everyFile = false) {
    // The order of the steps matters. The sender must be known before the body is signed, the
    // attachments must be complete before the Content-Type is chosen, and the headers must exist
    // before a MIME form is built from them.
    const Person& from = Someone();
    Draft d = Base(folderId, u"IPM.Note", std::u16string(Subject()));
    uint64_t submit = m_now - AgeTicks();
    // Between 20 seconds and 15 minutes on the way.
    uint64_t delivery = submit + static_cast<uint64_t>(m_random.Between(20, 900)) * kTicksPerSecond;
    d.props[Id(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(submit);
    d.props[Id(PR_MESSAGE_DELIVERY_TIME)] = PropValue::SysTime(delivery);
    SetTimes(d, delivery);
    SetSender(d, from);
    AddRecipient(d, m_owner, MAPI_TO);
    if (m_random.Percent(20)) AddRecipient(d, Someone(), MAPI_CC);
    SetBody(d, format);
    AddFiles(d, attachChance, 3);
    if (everyFile) {
      // Clears what was drawn just above, so that each library file occurs exactly once.
      d.attachments.clear();
      for (const Library::File& file : m_library.files) AddFile(d, file);
    }
    // Any attachment makes the message multipart/mixed, inline pictures included. Without one,
    // plain mail is text/plain and every other format, RTF too, is multipart/alternative.
    std::string type = d.attachments.empty()
                           ? (format == Format::Plain ? Utf8Type("text/plain") : Multipart("alternative", kAlternative))
                           : Multipart("mixed", "=_mixed");
    std::string headers = Headers(d, from, submit, delivery, false, type);
    d.props[Id(PR_TRANSPORT_MESSAGE_HEADERS_W)] = TextUtf8(headers);
    // HTML mail in each of the stored forms: with its MIME, with an RTF twin,
    // or the HTML alone.
    if (format == Format::Html || format == Format::HtmlInline) {
      // 0 adds the MIME form, 1 the RTF twin, and 2 leaves the HTML by itself.
      uint64_t form = m_random.Below(3);
      if (form == 0)
        AddInternetContent(d, headers);
      else if (form == 1)
        AddRtfTwin(d);
    }
    return d;
  }

  // In both kinds the whole message travels as a single attachment named smime.p7m. An encrypted
  // one gets no body property, since its text could not be read; a signed one keeps its plain text
  // beside the attachment.
  Draft Smime(int64_t folderId, bool encrypted) {
    const Person& from = Someone();
    Draft d = Base(folderId, encrypted ? u"IPM.Note.SMIME" : u"IPM.Note.SMIME.MultipartSigned",
                   u"Signed: " + std::u16string(Subject()));
    uint64_t submit = m_now - AgeTicks();
    uint64_t delivery = submit + static_cast<uint64_t>(m_random.Between(20, 900)) * kTicksPerSecond;
    d.props[Id(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(submit);
    d.props[Id(PR_MESSAGE_DELIVERY_TIME)] = PropValue::SysTime(delivery);
    SetTimes(d, delivery);
    SetSender(d, from);
    AddRecipient(d, m_owner, MAPI_TO);
    PropMap a;
    a[Id(PR_ATTACH_METHOD)] = PropValue::Long(ATTACH_BY_VALUE);
    a[Id(PR_ATTACH_FILENAME_W)] = Text(u"smime.p7m");
    a[Id(PR_ATTACH_LONG_FILENAME_W)] = Text(u"smime.p7m");
    a[Id(PR_DISPLAY_NAME_W)] = Text(u"smime.p7m");
    a[Id(PR_ATTACH_EXTENSION_W)] = Text(u".p7m");
    if (encrypted) {
      a[Id(PR_ATTACH_MIME_TAG_W)] = Text(u"application/pkcs7-mime");
      a[Id(PR_ATTACH_DATA_BIN)] = m_library.encryptedBlob;
    } else {
      // The signed entity as it travelled: the content and its detached signature.
      std::vector<std::string> paragraphs = SetBody(d, Format::Plain);
      // Each part's content ends where the line before its delimiter ends.
      std::string text;
      for (const std::string& p : paragraphs) text += p + "\r\n\r\n";
      // Drops the last line break. There is at least one paragraph, so the text is long enough for
      // that.
      text.resize(text.size() - 2);
      std::string signature;
      // Base64 goes in lines of 76 characters with a break between them and none at the end: 1600
      // characters make 21 full lines and one of 4.
      for (size_t i = 0; i < m_library.signature.size(); i += 76)
        signature += (i ? "\r\n" : "") + m_library.signature.substr(i, 76);
      // multipart/signed has exactly two parts, the signed content first and its signature second.
      std::vector<qn::mime::MimeBodyPart> parts(2);
      parts[0].headers = {{"Content-Type", Utf8Type("text/plain")}};
      parts[0].content = std::move(text);
      parts[1].headers = {
          {"Content-Type", qn::mime::FormatMimeValue("application/pkcs7-signature", {{"name", "smime.p7s"}}, kForm)},
          {"Content-Transfer-Encoding", "base64"},
          {"Content-Disposition", qn::mime::FormatMimeValue("attachment", {{"filename", "smime.p7s"}}, kForm)}};
      parts[1].content = std::move(signature);
      const std::string mime = qn::mime::BuildMultipart(SignedType(true), parts);
      a[Id(PR_ATTACH_MIME_TAG_W)] = Text(u"multipart/signed");
      a[Id(PR_ATTACH_DATA_BIN)] = PropValue::Binary(Bytes(mime.begin(), mime.end()));
    }
    // Comes before the headers are built, which then report that the message has an attachment.
    d.attachments.push_back(std::move(a));
    d.props[Id(PR_TRANSPORT_MESSAGE_HEADERS_W)] = TextUtf8(
        Headers(d, from, submit, delivery, false,
                encrypted ? qn::mime::FormatMimeValue("application/pkcs7-mime",
                                                      {{"smime-type", "enveloped-data"}, {"name", "smime.p7m"}}, kForm)
                          : SignedType(false)));
    return d;
  }

  // Written by the owner, so it carries the from-me flag and gets no transport headers or MIME
  // form. Submission and delivery are the same moment.
  Draft Sent(int64_t folderId) {
    Draft d = Base(folderId, u"IPM.Note", (m_random.Percent(40) ? u"RE: " : u"") + std::u16string(Subject()));
    uint64_t submit = m_now - AgeTicks();
    d.props[Id(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(submit);
    d.props[Id(PR_MESSAGE_DELIVERY_TIME)] = PropValue::SysTime(submit);
    d.props[Id(PR_MESSAGE_FLAGS)] = PropValue::Long(MSGFLAG_READ | MSGFLAG_FROMME);
    SetTimes(d, submit);
    SetSender(d, m_owner);
    int to = static_cast<int>(m_random.Between(1, 3));
    // The third recipient, if there is one, gets a copy; the first two are addressed directly.
    for (int i = 0; i < to; ++i) AddRecipient(d, Someone(), i == 2 ? MAPI_CC : MAPI_TO);
    if (m_random.Percent(60)) {
      SetBody(d, Format::Html);
      // The twin is made from the plain text, so it has to follow SetBody.
      AddRtfTwin(d);
    } else {
      SetBody(d, Format::Plain);
    }
    AddFiles(d, 35, 2);
    return d;
  }

  // Unread mail from one made-up sender, delivered within a minute, with heavy HTML and spam
  // headers. Unlike other received mail it has its MIME form in every case.
  Draft Junk(int64_t folderId) {
    Person from{u"Special Offers", u"offers@promo-deals.example"};
    Draft d = Base(folderId, u"IPM.Note", kJunkSubjects[m_random.Below(std::size(kJunkSubjects))]);
    uint64_t submit = m_now - AgeTicks();
    uint64_t delivery = submit + static_cast<uint64_t>(m_random.Between(5, 60)) * kTicksPerSecond;
    d.props[Id(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(submit);
    d.props[Id(PR_MESSAGE_DELIVERY_TIME)] = PropValue::SysTime(delivery);
    d.props[Id(PR_MESSAGE_FLAGS)] = PropValue::Long(0);
    SetTimes(d, delivery);
    SetSender(d, from);
    AddRecipient(d, m_owner, MAPI_TO);
    SetBody(d, Format::Html, true);
    AddFiles(d, 10, 1);
    std::string headers = Headers(d, from, submit, delivery, true, Multipart("alternative", kAlternative));
    d.props[Id(PR_TRANSPORT_MESSAGE_HEADERS_W)] = TextUtf8(headers);
    AddInternetContent(d, headers);
    return d;
  }

  // Not sent yet, so it has the unsent flag and no submission or delivery time; only creation and
  // modification are dated.
  Draft DraftItem(int64_t folderId) {
    Draft d = Base(folderId, u"IPM.Note", std::u16string(Subject()));
    d.props[Id(PR_MESSAGE_FLAGS)] = PropValue::Long(MSGFLAG_READ | MSGFLAG_UNSENT);
    SetTimes(d, m_now - AgeTicks());
    SetSender(d, m_owner);
    AddRecipient(d, Someone(), MAPI_TO);
    SetBody(d, Format::Html);
    AddRtfTwin(d);
    AddFiles(d, 30, 1);
    return d;
  }

  // A reference, so the library must outlive the Writer. The shared one lasts as long as the
  // process.
  const Library& m_library;
  SampleRandom m_random;
  uint64_t m_now;
  int64_t m_maxAgeDays;
  // Copied, but the pointers in it still lead to strings held by the caller.
  Person m_owner;
  std::u16string m_server;
  uint64_t m_seed;
  // Set by Make only. Appointment and Post can be called directly, as for public folders, and then
  // work with the value left from before, 0 if Make has not run.
  int m_index = 0;
  ULONG m_recurringId = 0;
  ULONG m_percentId = 0;
  ULONG m_taskCompleteId = 0;
};

// The first generator of a process builds the library here and pays for it; later ones just take
// its address.
SampleGenerator::SampleGenerator(std::shared_ptr<OrgDatabase> db, SampleOptions options)
    : m_db(std::move(db)), m_options(std::move(options)), m_library(&SharedLibrary()) {}

// The files never change once made, so every generator of the process shares
// one set (making them costs more than a small mailbox).
const SampleGenerator::Library& SampleGenerator::SharedLibrary() {
  // Made on the first call, and by one thread only if several arrive together. An exception during
  // the making lets the next call try again.
  static const Library library;
  return library;
}

SampleGenerator::~SampleGenerator() = default;

// A time in the options replaces the clock, which is what makes ages and dates repeat from run to
// run; 0 means not set. Otherwise the Unix time in whole seconds is moved to the FILETIME epoch.
uint64_t SampleGenerator::Now() const {
  if (m_options.now) return m_options.now;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochTicks + static_cast<uint64_t>(seconds.count()) * kTicksPerSecond;
}

// Stores all messages in one transaction and returns the number of attachments, inline pictures
// and links included. The first kFixedTour messages take each category once in enumerator order
// and later ones are drawn by weight, so a smaller count leaves the last categories out.
int64_t SampleGenerator::FillMailbox(int64_t mailboxId, int count, uint64_t seed) {
  auto mailbox = m_db->GetMailbox(mailboxId);
  if (!mailbox) throw AdminError(MAPI_E_NOT_FOUND, "there is no mailbox " + std::to_string(mailboxId));
  auto store = m_db->GetStore(mailbox->storeId);
  auto server = m_db->GetServer(store->serverId);
  // Afterwards entry i is the category of message i in the latest fill; the previous fill's list
  // is lost.
  m_lastCategories.clear();
  int64_t attachments = 0;
  m_db->InTransaction([&] {
    // A missing default folder throws here, before any message is made.
    auto folder = [&](FolderRole role) {
      auto f = m_db->DefaultFolder(mailboxId, role);
      if (!f) throw AdminError(MAPI_E_NOT_FOUND, "mailbox " + Utf8(mailbox->displayName) + " lacks a default folder");
      return f->id;
    };
    Writer::Folders f;
    f.inbox = folder(FolderRole::Inbox);
    f.sent = folder(FolderRole::SentItems);
    f.deleted = folder(FolderRole::DeletedItems);
    f.junk = folder(FolderRole::JunkEmail);
    f.drafts = folder(FolderRole::Drafts);
    f.calendar = folder(FolderRole::Calendar);
    f.tasks = folder(FolderRole::Tasks);
    f.contacts = folder(FolderRole::Contacts);
    // A second fill of the same mailbox finds the folder of the first one and adds to it. The name
    // must match exactly, case included.
    for (const FolderRecord& child : m_db->ChildFolders(f.inbox))
      if (child.displayName == u"Projects") f.projects = child.id;
    if (!f.projects) f.projects = m_db->AddFolder(f.inbox, u"Projects", u"IPF.Note");

    // Points into `mailbox`, which is declared outside the block and so outlives the writer.
    Person owner{mailbox->displayName.c_str(), mailbox->email.c_str()};
    Writer writer(*m_db, *m_library, mailbox->storeId, Now(), m_options.maxAgeDays, seed, owner,
                  server ? server->name : u"SERVER");
    for (int i = 0; i < count; ++i) {
      SampleCategory category = i < kFixedTour ? static_cast<SampleCategory>(i) : writer.Draw();
      Draft d = writer.Make(category, f, i);
      m_db->CreateMessage(d.folderId, d.props, d.attachments, d.recipients);
      attachments += static_cast<int64_t>(d.attachments.size());
      m_lastCategories.push_back(category);
    }
  });
  return attachments;
}

// Accepts only a public store. Folders left by an earlier call are used again, and each call adds
// `count` more items to them.
int64_t SampleGenerator::FillPublicFolders(int64_t publicStoreId, int count, uint64_t seed) {
  auto store = m_db->GetStore(publicStoreId);
  if (!store || !store->isPublic)
    throw AdminError(MAPI_E_NOT_FOUND, "there is no public folder store " + std::to_string(publicStoreId));
  auto server = m_db->GetServer(store->serverId);
  int64_t attachments = 0;
  m_db->InTransaction([&] {
    // Finds the child by its exact name or adds it, and gives the id either way. A parent must be
    // resolved before its child, as Projects is before Archive.
    auto child = [&](int64_t parent, std::u16string_view name, std::u16string_view containerClass) {
      for (const FolderRecord& c : m_db->ChildFolders(parent))
        if (c.displayName == name) return c.id;
      return m_db->AddFolder(parent, name, containerClass);
    };
    int64_t news = child(store->rootFolderId, u"Company News", u"IPF.Note");
    int64_t projects = child(store->rootFolderId, u"Projects", u"IPF.Note");
    int64_t archive = child(projects, u"Archive", u"IPF.Note");
    int64_t calendar = child(store->rootFolderId, u"Team Calendar", u"IPF.Appointment");
    // Company News is listed twice, so it gets about half of the posts and the other two a quarter
    // each.
    const int64_t posts[] = {news, news, projects, archive};

    Person owner{u"Public Folders", u"public.folders@tarvel.local"};
    Writer writer(*m_db, *m_library, publicStoreId, Now(), m_options.maxAgeDays, seed, owner,
                  server ? server->name : u"SERVER");
    for (int i = 0; i < count; ++i) {
      // Every fifth item is an appointment, about three in ten of them in the future: 40 items
      // give 8 appointments and 32 posts.
      Draft d = i % 5 == 4 ? writer.Appointment(calendar, writer.Random().Percent(30), false)
                           : writer.Post(posts[writer.Random().Below(std::size(posts))]);
      m_db->CreateMessage(d.folderId, d.props, d.attachments, d.recipients);
      attachments += static_cast<int64_t>(d.attachments.size());
    }
  });
  return attachments;
}

// Gives the account a random password that is neither returned nor stored by this code. An account
// that exists already keeps its own.
int64_t SampleGenerator::AddSampleMailbox(OrganisationBuilder& builder, std::u16string_view server,
                                          std::u16string_view displayName, std::u16string_view account) {
  // 18 bytes divide evenly by three, so base64 turns them into 24 characters without padding.
  uint8_t secret[18];
  // Fewer bytes than asked for count as a failure too, since the rest of the array would be unset.
  if (getrandom(secret, sizeof secret, 0) != static_cast<ssize_t>(sizeof secret))
    throw AdminError(E_FAIL, "no random numbers for a password");
  std::u16string password = Utf8ToUtf16(qn::ToBase64(std::string_view(reinterpret_cast<char*>(secret), sizeof secret)));
  std::memset(secret, 0, sizeof secret);
  // The address and the profile name stay empty, so AddMailbox derives the address from the
  // account and names the profile "Outlook".
  MailboxSpec spec{std::u16string(server), std::u16string(displayName), std::u16string(account), {}, {}};
  int64_t mailbox = builder.AddMailbox(spec, password);
  std::fill(password.begin(), password.end(), u'\0');
  return mailbox;
}

// Looks the server up before anything is written, so an unknown name or a server without a mailbox
// store fails at once. The mailboxes and the public items are then made in one block.
SampleSummary SampleGenerator::Generate(OrganisationBuilder& builder, std::u16string_view server) {
  ServerIds ids = builder.FindServer(server);
  SampleSummary summary;
  builder.AllOrNothing([&] {
    // Starts the counts afresh inside the block, so that running it again would not add to an
    // earlier attempt.
    summary = {};
    for (int i = 1; i <= m_options.mailboxes; ++i) {
      char number[16];
      // At least three digits, so that names sort in order: 7 becomes "007", and 1000 is written
      // in full.
      snprintf(number, sizeof number, "%03d", i);
      std::u16string n = Utf8ToUtf16(number);
      int64_t mailbox =
          AddSampleMailbox(builder, server, m_options.displayPrefix + u" " + n, m_options.accountPrefix + n);
      summary.mailboxIds.push_back(mailbox);
      // Each mailbox gets its own seed. The large factor keeps the ranges of neighbouring option
      // seeds apart: seed 1 gives 1,000,004 and up, seed 2 gives 2,000,007 and up.
      summary.attachments += FillMailbox(mailbox, m_options.messagesPerMailbox, m_options.seed * 1'000'003 + i);
      summary.messages += m_options.messagesPerMailbox;
    }
    // A server without a public store is no error: its public items are left out and not counted.
    if (m_options.publicItems > 0 && ids.publicStore) {
      summary.attachments += FillPublicFolders(ids.publicStore, m_options.publicItems, m_options.seed * 7'919);
      summary.messages += m_options.publicItems;
    }
  });
  return summary;
}

// Needs a database that holds no organisation yet, since CreateOrganisation refuses a second one.
// Makes one server with four users and a set of public items.
SampleSummary SampleGenerator::MakeDefaultOrganisation(std::shared_ptr<OrgDatabase> db, Directory& directory,
                                                       int messagesPerMailbox, uint64_t seed) {
  OrganisationBuilder builder(db, directory);
  SampleSummary summary;
  builder.AllOrNothing([&] {
    summary = {};
    // The server is this machine, so the system finds its Exchange server here.
    std::u16string server = directory.Domain().computerName;
    // One server name was passed, so the result has one entry, and its public store has just been
    // created and needs no check.
    ServerIds ids = builder.CreateOrganisation(u"Tarvel", u"First Administrative Group", {server}).front();
    SampleOptions options;
    options.seed = seed;
    // Most mail is older than the engine's default retention periods, some is not.
    options.maxAgeDays = 400;
    options.publicItems = 40;
    // Only the age limit is read from the options by the fills below. The seeds and counts are
    // passed to them directly.
    SampleGenerator generator(db, options);
    struct User {
      const char16_t* name;
      const char16_t* account;
    };
    const User users[] = {
        {u"Alice Archer", u"alice"}, {u"Bob Baker", u"bob"}, {u"Carol Chen", u"carol"}, {u"David Dunn", u"david"}};
    uint64_t n = 0;
    for (const User& u : users) {
      int64_t mailbox = generator.AddSampleMailbox(builder, server, u.name, u.account);
      summary.mailboxIds.push_back(mailbox);
      // The count goes up before use, so the four users get offsets 1 to 4, the same seeds that
      // Generate gives its first four mailboxes.
      summary.attachments += generator.FillMailbox(mailbox, messagesPerMailbox, seed * 1'000'003 + ++n);
      summary.messages += messagesPerMailbox;
    }
    summary.attachments += generator.FillPublicFolders(ids.publicStore, options.publicItems, seed * 7'919);
    summary.messages += options.publicItems;
  });
  return summary;
}

}  // namespace qn::store::admin
