/*
 * Fills a control with a known configuration and turns a control's configuration into text that
 * can be compared. SetFixtureConfiguration writes through the COM interfaces, and
 * ConfigurationState reads back through them into a map from setting name to printed value. A test
 * takes such a map before a save and restart and another after, and StateDifference lists what
 * changed between them. Both directions reach the nested option objects through Objects, and their
 * COM calls are passed through qn::Check, so a failed call is not mistaken for a value.
 */
#include "ConfigurationState.h"

#include <type_traits>

#include "Atl.h"
#include "ServiceRoutines.h"
#include "WideString.h"

namespace qn::service::testing {

namespace {

template <class I, class Owner, class Getter>
CComPtr<I> Child(Owner* owner, Getter getter) {
  CComPtr<I> child;
  qn::Check((owner->*getter)(&child));
  if (!child) qn::Check(E_POINTER);
  return child;
}

// Holds the option objects that the reader and the fixture both need, so the paths to them are
// written once. The references keep the objects alive as long as the struct lives.
struct Objects {
  CComPtr<ITVAttachmentProcessor> processor;
  CComPtr<ITVAttachmentProcessorOptions> attachments;
  CComPtr<ITVBestPractisesOptions> housekeeping;
  CComPtr<ITVRetentionPeriods> periods;
  CComPtr<ITVLoggingOptions> logging;
  CComPtr<ITVMailerOptions> mailer;
  CComPtr<ITVStatistics> statistics;

  // The order matters: an options object is fetched from a parent that must already be there, such
  // as attachments from processor and periods from housekeeping. Parents needed just for that step
  // stay local and are released when the constructor ends.
  explicit Objects(ITarvelControl* control) {
    processor = Child<ITVAttachmentProcessor>(control, &ITarvelControl::get_AttachmentProcessor);
    attachments = Child<ITVAttachmentProcessorOptions>(processor.p, &ITVAttachmentProcessor::get_Options);
    auto bestPractises = Child<ITVBestPractises>(control, &ITarvelControl::get_BestPractises);
    housekeeping = Child<ITVBestPractisesOptions>(bestPractises.p, &ITVBestPractises::get_Options);
    periods = Child<ITVRetentionPeriods>(housekeeping.p, &ITVBestPractisesOptions::get_RetentionPeriods);
    auto loggingObject = Child<ITVLogging>(control, &ITarvelControl::get_Logging);
    logging = Child<ITVLoggingOptions>(loggingObject.p, &ITVLogging::get_Options);
    auto mailerObject = Child<ITVMailer>(loggingObject.p, &ITVLogging::get_Mailer);
    mailer = Child<ITVMailerOptions>(mailerObject.p, &ITVMailer::get_Options);
    statistics = Child<ITVStatistics>(control, &ITarvelControl::get_Statistics);
  }
};

// Strings are put in quotes, so an empty one shows as a pair of quotes and not as nothing. Other
// types print as signed numbers: VARIANT_TRUE reads "-1" and VARIANT_FALSE "0", and an enum shows
// its number.
template <class T>
std::string Text(const T& value) {
  // Must be if constexpr: the branch not taken is dropped for the given T, so a CComBSTR is not
  // put through the cast to long long.
  if constexpr (std::is_same_v<T, CComBSTR>)
    return "\"" + qn::ToUtf8(value.View()) + "\"";
  else
    return std::to_string(static_cast<long long>(value));
}

// Chosen over the template for an exact ULONGLONG. Without it, a total of 2^63 or more would go
// through the signed cast and print as negative.
std::string Text(ULONGLONG value) { return std::to_string(value); }

// T has to be named by the caller and must match the type the getter writes to, since its address
// is passed straight in. T also picks the form of the text, through the Text overloads.
template <class T, class Object, class Getter>
std::string Read(Object* object, Getter getter) {
  T value{};
  qn::Check((object->*getter)(&value));
  return Text(value);
}

// Gives the key without the quotes that Read would add, because it becomes part of a name in the
// state map.
template <class ItemItf>
std::string Key(ItemItf* item) {
  CComBSTR key;
  qn::Check(item->get_Key(&key));
  return qn::ToUtf8(key.View());
}

template <class ItemItf>
std::string Status(ItemItf* item) {
  return Read<ProcessingStatus>(item, &ItemItf::get_SelectedForProcessing);
}

// Joins the folders into one string in the order the list gives them, so a changed order counts as
// a difference too. A folder shows as [key name status], with key and name in quotes; an empty
// list gives an empty string.
template <class ListItf>
std::string FolderListText(ListItf* list) {
  std::string text;
  ForEachItem<ITarvelFolder>(list, [&](ITarvelFolder* folder) {
    text += "[" + Read<CComBSTR>(folder, &ITarvelFolder::get_Key) + " " +
            Read<CComBSTR>(folder, &ITarvelFolder::get_DisplayName) + " " + Status(folder) + "]";
  });
  return text;
}

}  // namespace

// The map is flat, so a name has to be unique over the whole configuration: a second setting with
// the same name would overwrite the first without notice.
std::map<std::string, std::string> ConfigurationState(ITarvelControl* control) {
  std::map<std::string, std::string> state;
  // Child returns a temporary smart pointer. It lives until the end of the full statement, so the
  // raw pointer taken with .p stays valid for the whole loop.
  ForEachItem<ITarvelServer>(Child<ITarvelServerList>(control, &ITarvelControl::get_Servers).p,
                             [&](ITarvelServer* server) { state["Server " + Key(server)] = Status(server); });
  ForEachItem<ITarvelMailbox>(
      Child<ITarvelMailboxList>(control, &ITarvelControl::get_Mailboxes).p, [&](ITarvelMailbox* mailbox) {
        // The key sits in the middle of the name, as in "Mailbox Bob Baker Status". The fixture's
        // empty key gives "Mailbox", two spaces and "Status", which is still a name of its own.
        const std::string key = "Mailbox " + Key(mailbox);
        state[key + " Server"] = Read<CComBSTR>(mailbox, &ITarvelMailbox::get_Server);
        state[key + " Status"] = Status(mailbox);
        state[key + " Excluded"] =
            FolderListText(Child<ITarvelFolderList>(mailbox, &ITarvelMailbox::get_ExcludedFolders).p);
      });
  state["PublicFolders"] = FolderListText(Child<ITarvelFolderList>(control, &ITarvelControl::get_PublicFolders).p);
  state["PublicFoldersSelectedForProcessing"] =
      Read<ProcessingStatus>(control, &ITarvelControl::get_PublicFoldersSelectedForProcessing);
  state["MyMailboxSelectedForProcessing"] =
      Read<VARIANT_BOOL>(control, &ITarvelControl::get_MyMailboxSelectedForProcessing);
  state["ProfileName"] = Read<CComBSTR>(control, &ITarvelControl::get_ProfileName);

  const Objects o(control);
// The setting's name serves both as the map key and as the tail of the getter's name: Port becomes
// state["Port"] and get_Port. The decay strips the reference from the dereferenced pointer, which
// leaves the interface that the member pointer is taken from.
#define QN_READ(object, Type, Name) \
  state[#Name] = Read<Type>(o.object.p, &std::decay_t<decltype(*o.object.p)>::get_##Name)
  QN_READ(attachments, VARIANT_BOOL, ZipAttachments);
  QN_READ(attachments, LONG, AttachmentRetention);
  QN_READ(attachments, VARIANT_BOOL, ZipLargeAttachments);
  QN_READ(attachments, LONG, LargeAttachmentThreshold);
  QN_READ(attachments, LONG, CompressionLevel);
  QN_READ(attachments, VARIANT_BOOL, DeleteInternetHeaders);
  QN_READ(attachments, LONG, InternetHeaderRetention);
  QN_READ(attachments, VARIANT_BOOL, DeleteHTMLFormatting);
  QN_READ(attachments, LONG, HTMLFormattingRetention);
  // This switch is read from the processor itself, not from its options object like the lines
  // above.
  QN_READ(processor, VARIANT_BOOL, EstimateZipSaving);
  QN_READ(housekeeping, VARIANT_BOOL, RemoveSentAttachments);
  QN_READ(housekeeping, VARIANT_BOOL, RemoveSentItems);
  QN_READ(housekeeping, VARIANT_BOOL, RemoveDeletedItems);
  QN_READ(housekeeping, VARIANT_BOOL, RemoveJunkEmail);
  QN_READ(housekeeping, VARIANT_BOOL, RemoveOldAppointments);
  QN_READ(housekeeping, VARIANT_BOOL, RemoveCompletedTasks);
  // The periods have short names that share the map with the other settings; a new one must not
  // repeat a name used elsewhere, such as ItemsDeleted among the statistics.
  QN_READ(periods, LONG, SentItems);
  QN_READ(periods, LONG, DeletedItems);
  QN_READ(periods, LONG, Junk);
  QN_READ(periods, LONG, OldAppointments);
  QN_READ(periods, LONG, CompletedTasks);
  QN_READ(logging, CComBSTR, Location);
  QN_READ(logging, LONG, RetentionPeriod);
  QN_READ(logging, VARIANT_BOOL, LogErrors);
  QN_READ(logging, VARIANT_BOOL, LogWarnings);
  QN_READ(logging, VARIANT_BOOL, LogTransactions);
  QN_READ(logging, VARIANT_BOOL, LogMailboxStatistics);
  QN_READ(logging, VARIANT_BOOL, LogStoreStatistics);
  QN_READ(logging, VARIANT_BOOL, MailErrors);
  QN_READ(logging, VARIANT_BOOL, MailWarnings);
  QN_READ(logging, VARIANT_BOOL, MailStatistics);
  QN_READ(logging, CComBSTR, MailRecipient);
  QN_READ(mailer, CComBSTR, Server);
  QN_READ(mailer, CComBSTR, User);
  QN_READ(mailer, CComBSTR, Password);
  QN_READ(mailer, VARIANT_BOOL, UseSSL);
  QN_READ(mailer, USHORT, Port);
  QN_READ(mailer, MailerAuthenticationMethod, AuthenticationMethod);
  QN_READ(mailer, LONG, Timeout);
  // ULONGLONG takes the unsigned overload of Text, so the totals print in full.
  QN_READ(statistics, ULONGLONG, MessagesAnalysed);
  QN_READ(statistics, ULONGLONG, AttachmentsAnalysed);
  QN_READ(statistics, ULONGLONG, AttachmentsZipped);
  QN_READ(statistics, ULONGLONG, AttachmentsDeleted);
  QN_READ(statistics, ULONGLONG, ItemsDeleted);
  QN_READ(statistics, ULONGLONG, InternetHeadersRemoved);
  QN_READ(statistics, ULONGLONG, HTMLFormattingRemoved);
  QN_READ(statistics, ULONGLONG, AttachmentsZippedSS);
  QN_READ(statistics, ULONGLONG, AttachmentsDeletedSS);
  QN_READ(statistics, ULONGLONG, ItemsDeletedSS);
  QN_READ(statistics, ULONGLONG, InternetHeadersRemovedSS);
  QN_READ(statistics, ULONGLONG, HTMLFormattingRemovedSS);
#undef QN_READ
  return state;
}

// Returns an empty string when the maps are equal, so a test can compare with "" and get the
// differing lines in its failure message. A Port of 587 against 25 gives the line "Port: 587 |
// 25".
std::string StateDifference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::map<std::string, std::pair<std::string, std::string>> both;
  for (const auto& [name, value] : a) both[name].first = value;
  for (const auto& [name, value] : b) both[name].second = value;
  std::string difference;
  // The contains tests are needed because a name missing on one side has an empty string in the
  // merged map. It would otherwise equal a setting whose text really is empty, such as an empty
  // folder list.
  for (const auto& [name, values] : both)
    if (!a.contains(name) || !b.contains(name) || values.first != values.second)
      difference += name + ": " + (a.contains(name) ? values.first : "<none>") + " | " +
                    (b.contains(name) ? values.second : "<none>") + "\n";
  return difference;
}

// The key is 308 characters long, 300 plus the 8 of " mailbox", which is more than the 255 Windows
// allows for the name of a registry key. It is a function of its own so that the lookups in other
// tests use the same text.
std::u16string LongFixtureKey() { return std::u16string(300, u'L') + u" mailbox"; }

namespace {

// Puts the mailbox on EXCH1, one of the fixture's two servers, and returns it so that the caller
// can go on to its excluded folders.
CComPtr<ITarvelMailbox> AddMailbox(ITarvelMailboxList* list, std::u16string_view key, ProcessingStatus status) {
  CComPtr<ITarvelMailbox> mailbox;
  qn::Check(list->Add(CComBSTR(key), &mailbox));
  qn::Check(mailbox->put_SelectedForProcessing(status));
  qn::Check(mailbox->put_Server(CComBSTR(u"EXCH1")));
  return mailbox;
}

// Serves excluded folders and public folders alike, since both are an ITarvelFolderList. The entry
// ID becomes the folder's key.
void AddFolder(ITarvelFolderList* list, std::u16string_view entryId, std::u16string_view name,
               ProcessingStatus status) {
  CComPtr<ITarvelFolder> folder;
  qn::Check(list->Add(CComBSTR(entryId), &folder));
  qn::Check(folder->put_DisplayName(CComBSTR(name)));
  qn::Check(folder->put_SelectedForProcessing(status));
}

}  // namespace

// Changes the control without saving it; a caller that wants the configuration stored calls
// SaveConfiguration afterwards. The keys and the order of the calls matter to other tests, which
// look the keys up or compare the saved tree with a golden file.
void SetFixtureConfiguration(ITarvelControl* control) {
  auto servers = Child<ITarvelServerList>(control, &ITarvelControl::get_Servers);
  CComPtr<ITarvelServer> server;
  qn::Check(servers->Add(CComBSTR(u"EXCH1"), &server));
  qn::Check(server->put_SelectedForProcessing(PSChecked));
  // Released before the pointer is used again, so that the second Add gets an empty one and the
  // first reference is not overwritten.
  server.Release();
  qn::Check(servers->Add(CComBSTR(u"EXCH2"), &server));
  qn::Check(server->put_SelectedForProcessing(PSNotChecked));

  auto mailboxes = Child<ITarvelMailboxList>(control, &ITarvelControl::get_Mailboxes);
  auto partly = AddMailbox(mailboxes, u"Alice Archer", PSPartiallyChecked);
  auto excluded = Child<ITarvelFolderList>(partly.p, &ITarvelMailbox::get_ExcludedFolders);
  AddFolder(excluded, u"00000000A1B2", u"Inbox", PSPartiallyChecked);
  AddFolder(excluded, u"00000000C3D4", u"Junk E-mail", PSNotChecked);
  AddMailbox(mailboxes, u"Bob Baker", PSChecked);
  // The backslash is the separator in registry paths, so this key shows whether a name survives
  // being stored as one piece.
  AddMailbox(mailboxes, u"Sales\\Europe", PSChecked);
  // These two keys differ just in the case of a letter outside ASCII and have different statuses,
  // so merging them would show up as a lost mailbox or a wrong status.
  AddMailbox(mailboxes, u"Émile Zola", PSChecked);
  AddMailbox(mailboxes, u"émile Zola", PSNotChecked);
  // An empty key is a valid entry here and has to come back like the others.
  AddMailbox(mailboxes, u"", PSChecked);
  AddMailbox(mailboxes, LongFixtureKey(), PSPartiallyChecked);
  qn::Check(control->put_MyMailboxSelectedForProcessing(VARIANT_TRUE));

  auto publicFolders = Child<ITarvelFolderList>(control, &ITarvelControl::get_PublicFolders);
  AddFolder(publicFolders, u"00000001AAAA", u"Company News", PSChecked);
  AddFolder(publicFolders, u"00000001BBBB", u"Projects", PSPartiallyChecked);
  AddFolder(publicFolders, u"00000001CCCC", u"Archive", PSChecked);
  qn::Check(control->put_PublicFoldersSelectedForProcessing(PSPartiallyChecked));

  const Objects o(control);
  qn::Check(o.attachments->put_ZipAttachments(VARIANT_FALSE));
  qn::Check(o.attachments->put_AttachmentRetention(45));
  qn::Check(o.attachments->put_ZipLargeAttachments(VARIANT_TRUE));
  qn::Check(o.attachments->put_LargeAttachmentThreshold(2048));
  qn::Check(o.attachments->put_CompressionLevel(9));
  qn::Check(o.attachments->put_DeleteInternetHeaders(VARIANT_TRUE));
  qn::Check(o.attachments->put_InternetHeaderRetention(90));
  qn::Check(o.attachments->put_DeleteHTMLFormatting(VARIANT_TRUE));
  qn::Check(o.attachments->put_HTMLFormattingRetention(120));
  qn::Check(o.processor->put_EstimateZipSaving(VARIANT_TRUE));
  qn::Check(o.housekeeping->put_RemoveSentAttachments(VARIANT_TRUE));
  qn::Check(o.housekeeping->put_RemoveSentItems(VARIANT_TRUE));
  qn::Check(o.housekeeping->put_RemoveDeletedItems(VARIANT_TRUE));
  qn::Check(o.housekeeping->put_RemoveJunkEmail(VARIANT_TRUE));
  qn::Check(o.housekeeping->put_RemoveOldAppointments(VARIANT_TRUE));
  qn::Check(o.housekeeping->put_RemoveCompletedTasks(VARIANT_TRUE));
  // The five periods are different numbers, so two of them swapped on saving or loading would show
  // in the comparison.
  qn::Check(o.periods->put_SentItems(31));
  qn::Check(o.periods->put_DeletedItems(6));
  qn::Check(o.periods->put_Junk(2));
  qn::Check(o.periods->put_OldAppointments(32));
  qn::Check(o.periods->put_CompletedTasks(33));
  qn::Check(o.logging->put_Location(CComBSTR(u"C:\\Logs\\Tarvel Fixture")));
  qn::Check(o.logging->put_RetentionPeriod(14));
  qn::Check(o.logging->put_LogErrors(VARIANT_FALSE));
  qn::Check(o.logging->put_LogWarnings(VARIANT_FALSE));
  qn::Check(o.logging->put_LogTransactions(VARIANT_FALSE));
  qn::Check(o.logging->put_LogMailboxStatistics(VARIANT_TRUE));
  qn::Check(o.logging->put_LogStoreStatistics(VARIANT_FALSE));
  qn::Check(o.logging->put_MailErrors(VARIANT_FALSE));
  qn::Check(o.logging->put_MailWarnings(VARIANT_FALSE));
  qn::Check(o.logging->put_MailStatistics(VARIANT_FALSE));
  qn::Check(o.logging->put_MailRecipient(CComBSTR(u"postmaster@example.com")));
  qn::Check(o.mailer->put_Server(CComBSTR(u"smtp.example.com")));
  qn::Check(o.mailer->put_User(CComBSTR(u"TARVEL\\mailer")));
  qn::Check(o.mailer->put_Password(CComBSTR(kFixturePassword)));
  qn::Check(o.mailer->put_UseSSL(VARIANT_TRUE));
  qn::Check(o.mailer->put_Port(587));
  qn::Check(o.mailer->put_AuthenticationMethod(CredAuth));
  qn::Check(o.mailer->put_Timeout(45));
  qn::Check(control->put_ProfileName(CComBSTR(u"Quenmar TV {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")));

  // Equals 4294967296, one more than 32 bits can hold. A total cut to 32 bits would come back as
  // its small addend: k4G + 1 would read 1 and not 4294967297.
  constexpr ULONGLONG k4G = 1ULL << 32;
  // Cleared first because the bumps add to what is there, and the totals must not depend on
  // earlier counts.
  qn::Check(o.statistics->Clear());
  qn::Check(o.statistics->BumpMessagesAnalysed(k4G + 1));
  qn::Check(o.statistics->BumpAttachmentsAnalysed(k4G + 2));
  qn::Check(o.statistics->BumpAttachmentsZipped(k4G + 3));
  qn::Check(o.statistics->BumpAttachmentsDeleted(k4G + 4));
  qn::Check(o.statistics->BumpItemsDeleted(k4G + 5));
  qn::Check(o.statistics->BumpInternetHeadersRemoved(k4G + 6));
  qn::Check(o.statistics->BumpHTMLFormattingRemoved(k4G + 7));
  // The multiple of three puts these at 12884901888 plus 8 to 12, apart from the first seven
  // amounts, so a mix-up between the two groups can be seen.
  qn::Check(o.statistics->BumpAttachmentsZippedSS(k4G * 3 + 8));
  qn::Check(o.statistics->BumpAttachmentsDeletedSS(k4G * 3 + 9));
  qn::Check(o.statistics->BumpItemsDeletedSS(k4G * 3 + 10));
  qn::Check(o.statistics->BumpInternetHeadersRemovedSS(k4G * 3 + 11));
  qn::Check(o.statistics->BumpHTMLFormattingRemovedSS(k4G * 3 + 12));
  // Errors are not saved: a count here must not come back.
  qn::Check(o.statistics->BumpErrors(13));
}

}  // namespace qn::service::testing
