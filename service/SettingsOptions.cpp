/*
 * Moves the options of attachment processing, housekeeping, logging and the mailer, and the
 * statistics' totals, between their COM objects and the settings tree. Constant tables pair each
 * value name with a save and a load function, mostly generated from the property's getter and
 * setter, and the Save and Load functions at the end walk them. Saving fills a RegTreeSnapshot;
 * loading reads a CSettingsKey and hands each result to the object. The value names are the link
 * between the two directions, so both use the same tables.
 */
#include "SettingsOptions.h"

#include <type_traits>

#include "Atl.h"
#include "OptionRange.h"
#include "Registry.h"
#include "SettingsPassword.h"

namespace qn::service::settings {

// VARIANT_TRUE is -1, and the step through the signed LONG extends its sign: it is stored as
// 0xFFFFFFFF, and VARIANT_FALSE as 0.
void WriteRegBool(qn::RegTreeSnapshot& key, std::u16string_view name, VARIANT_BOOL value) {
  key.SetDword(name, static_cast<DWORD>(static_cast<LONG>(value)));
}

namespace {

// Passes a pointer through or raises E_POINTER for null, so that a call can be chained on the
// result. Callers with a raw pointer must name I, which cannot be deduced through the conversion
// to CComPtr.
template <class I>
CComPtr<I> Required(CComPtr<I> object) {
  if (!object) qn::Check(E_POINTER);
  return object;
}

// The interface and the value type of a property getter.
template <class Getter>
struct PropertyOf;
// Takes a getter's member pointer type apart, so that a table entry names only the property and
// its interface and value type follow from the signature.
template <class I, class T>
struct PropertyOf<HRESULT (STDMETHODCALLTYPE I::*)(T*)> {
  using Interface = I;
  using Type = T;
};

// One value of a section: its name and how it goes from the property into
// the key and back. A value that is not there, or not usable, loads as the
// property's current value.
template <class I>
struct OptionValue {
  const char16_t* name;
  // Plain function pointers keep the tables constexpr, and let a hand-written pair with the same
  // signatures stand beside the generated ones, as the mailer's password does.
  void (*save)(I* object, std::u16string_view name, qn::RegTreeSnapshot& key);
  void (*load)(I* object, std::u16string_view name, const CSettingsKey& key);
};

// The value type picks the stored form: a BSTR becomes a string, a VARIANT_BOOL goes through
// WriteRegBool, and the rest are cast to a DWORD.
template <class I, class T, auto Get>
void SaveValue(I* object, std::u16string_view name, qn::RegTreeSnapshot& key) {
  if constexpr (std::is_same_v<T, BSTR>) {
    CComBSTR text;
    qn::Check((object->*Get)(&text));
    key.SetString(name, text.View());
  } else {
    T value{};
    qn::Check((object->*Get)(&value));
    if constexpr (std::is_same_v<T, VARIANT_BOOL>)
      WriteRegBool(key, name, value);
    else
      key.SetDword(name, static_cast<DWORD>(value));  // a port is zero-extended
  }
}

template <class I, class T, auto Get, auto Put>
void LoadValue(I* object, std::u16string_view name, const CSettingsKey& key) {
  if constexpr (std::is_same_v<T, BSTR>) {
    CComBSTR current;
    // The current value is fetched first because it is the default given to the read; the setter
    // is then called even when the key has no such value.
    qn::Check((object->*Get)(&current));
    const std::u16string text = key.ReadRegString(name, std::u16string(current.View()));
    qn::Check((object->*Put)(CComBSTR(text)));
  } else {
    // A number listed with QN_OPTION fails to compile here; it has to use QN_NUMBER, which gives
    // its range.
    static_assert(std::is_same_v<T, VARIANT_BOOL>, "a number is loaded with its range");
    VARIANT_BOOL current{};
    qn::Check((object->*Get)(&current));
    // Checked here, so that a refusal names the value: the setter refuses
    // anything but TRUE and FALSE with the bare code.
    qn::Check((object->*Put)(key.ReadCheckedBool(name, current)));
  }
}

// A number is checked against the range its option takes when it is set, so
// that a value written by other means stops the load with its name instead
// of failing every pass later. The stored bits are read as the property's
// type: a port outside 16 bits is refused rather than cut.
template <class I, class T, auto Get, auto Put, OptionRange Range>
void LoadNumber(I* object, std::u16string_view name, const CSettingsKey& key) {
  T current{};
  qn::Check((object->*Get)(&current));
  // The value stays a long long until its range is checked. A stored port of 70000 lies above
  // 65535 and is refused, where an early cut to 16 bits would have made it 4464.
  const long long value =
      key.ReadCheckedNumber(name, static_cast<long long>(current), !std::is_unsigned_v<T>, Range.low, Range.high);
  // This cast relies on the option's range fitting into T.
  qn::Check((object->*Put)(static_cast<T>(value)));
}

// The accessors are template arguments, so each property gets functions of its own and the entry
// need not store the member pointers.
template <auto Get, auto Put>
constexpr auto Value(const char16_t* name) {
  using I = typename PropertyOf<decltype(Get)>::Interface;
  using T = typename PropertyOf<decltype(Get)>::Type;
  return OptionValue<I>{name, &SaveValue<I, T, Get>, &LoadValue<I, T, Get, Put>};
}

// Only the load differs from Value: saving uses the same SaveValue and checks no range.
template <auto Get, auto Put, OptionRange Range>
constexpr auto Number(const char16_t* name) {
  using I = typename PropertyOf<decltype(Get)>::Interface;
  using T = typename PropertyOf<decltype(Get)>::Type;
  return OptionValue<I>{name, &SaveValue<I, T, Get>, &LoadNumber<I, T, Get, Put, Range>};
}

// One name makes both the accessors and the registry value: Server in ITVMailerOptions gives
// get_Server, put_Server and u"Server". Renaming a property therefore also changes the name its
// setting is saved under.
#define QN_OPTION(I, Name) Value<&I::get_##Name, &I::put_##Name>(u## #Name)
#define QN_NUMBER(I, Name, Range) Number<&I::get_##Name, &I::put_##Name, Range>(u## #Name)

// In the order in which they are written and read.
constexpr OptionValue<ITVAttachmentProcessorOptions> kAttachmentOptions[] = {
    QN_OPTION(ITVAttachmentProcessorOptions, ZipAttachments),
    QN_NUMBER(ITVAttachmentProcessorOptions, AttachmentRetention, kDayCountRange),
    QN_OPTION(ITVAttachmentProcessorOptions, ZipLargeAttachments),
    QN_NUMBER(ITVAttachmentProcessorOptions, LargeAttachmentThreshold, kKilobyteRange),
    QN_NUMBER(ITVAttachmentProcessorOptions, CompressionLevel, kCompressionLevelRange),
    QN_OPTION(ITVAttachmentProcessorOptions, DeleteInternetHeaders),
    QN_NUMBER(ITVAttachmentProcessorOptions, InternetHeaderRetention, kDayCountRange),
    QN_OPTION(ITVAttachmentProcessorOptions, DeleteHTMLFormatting),
    QN_NUMBER(ITVAttachmentProcessorOptions, HTMLFormattingRetention, kDayCountRange),
};
// Kept out of the table because the property belongs to the processor itself and not to its
// options object; it shares their key all the same.
constexpr OptionValue<ITVAttachmentProcessor> kEstimateZipSaving = QN_OPTION(ITVAttachmentProcessor, EstimateZipSaving);

// Written in this order; read with the first two swapped.
constexpr OptionValue<ITVBestPractisesOptions> kHousekeepingSwitches[] = {
    QN_OPTION(ITVBestPractisesOptions, RemoveSentAttachments), QN_OPTION(ITVBestPractisesOptions, RemoveSentItems),
    QN_OPTION(ITVBestPractisesOptions, RemoveDeletedItems),    QN_OPTION(ITVBestPractisesOptions, RemoveJunkEmail),
    QN_OPTION(ITVBestPractisesOptions, RemoveOldAppointments), QN_OPTION(ITVBestPractisesOptions, RemoveCompletedTasks),
};
// Indexes into kHousekeepingSwitches, so RemoveSentItems is loaded before RemoveSentAttachments. A
// switch added to that table is saved at once but not loaded until its index is added here.
constexpr size_t kHousekeepingReadOrder[] = {1, 0, 2, 3, 4, 5};

constexpr OptionValue<ITVRetentionPeriods> kRetentionPeriods[] = {
    QN_NUMBER(ITVRetentionPeriods, CompletedTasks, kDayCountRange),
    QN_NUMBER(ITVRetentionPeriods, DeletedItems, kDayCountRange),
    QN_NUMBER(ITVRetentionPeriods, Junk, kDayCountRange),
    QN_NUMBER(ITVRetentionPeriods, OldAppointments, kDayCountRange),
    QN_NUMBER(ITVRetentionPeriods, SentItems, kDayCountRange),
};

constexpr OptionValue<ITVLoggingOptions> kLoggingOptions[] = {
    QN_OPTION(ITVLoggingOptions, Location),
    QN_OPTION(ITVLoggingOptions, LogErrors),
    QN_OPTION(ITVLoggingOptions, LogMailboxStatistics),
    QN_OPTION(ITVLoggingOptions, LogStoreStatistics),
    QN_OPTION(ITVLoggingOptions, LogTransactions),
    QN_OPTION(ITVLoggingOptions, LogWarnings),
    QN_OPTION(ITVLoggingOptions, MailErrors),
    QN_OPTION(ITVLoggingOptions, MailRecipient),
    QN_OPTION(ITVLoggingOptions, MailStatistics),
    QN_OPTION(ITVLoggingOptions, MailWarnings),
    QN_NUMBER(ITVLoggingOptions, RetentionPeriod, kLogRetentionRange),
};

// SaveLogging names the Password value again when it calls KeepUnchangedPassword, so the name here
// and the one there must stay the same.
constexpr OptionValue<ITVMailerOptions> kMailerOptions[] = {
    QN_NUMBER(ITVMailerOptions, AuthenticationMethod, kAuthenticationMethodRange),
    {u"Password", &SaveProtectedPassword, &LoadProtectedPassword},
    QN_NUMBER(ITVMailerOptions, Port, kMailerPortRange),
    QN_OPTION(ITVMailerOptions, Server),
    QN_NUMBER(ITVMailerOptions, Timeout, kMailerTimeoutRange),
    QN_OPTION(ITVMailerOptions, User),
    QN_OPTION(ITVMailerOptions, UseSSL),
};

#undef QN_OPTION
#undef QN_NUMBER

template <class I, size_t N>
void SaveAll(I* object, const OptionValue<I> (&values)[N], qn::RegTreeSnapshot& key) {
  for (const OptionValue<I>& value : values) value.save(object, value.name, key);
}

// A load that raises ends the loop: the properties before it have already been set, and those
// after it keep their values.
template <class I, size_t N>
void LoadAll(I* object, const OptionValue<I> (&values)[N], const CSettingsKey& key) {
  for (const OptionValue<I>& value : values) value.load(object, value.name, key);
}

// The statistics' totals in the order they are written, each with its
// counter and the bump that adds to it.
struct Total {
  const char16_t* name;
  HRESULT (STDMETHODCALLTYPE ITVStatistics::*get)(ULONGLONG*);
  HRESULT (STDMETHODCALLTYPE ITVStatistics::*bump)(ULONGLONG);
};
#define QN_TOTAL(Name) \
  Total { u## #Name, &ITVStatistics::get_##Name, &ITVStatistics::Bump##Name }
constexpr Total kTotals[] = {
    QN_TOTAL(AttachmentsDeleted),
    QN_TOTAL(AttachmentsAnalysed),
    QN_TOTAL(MessagesAnalysed),
    QN_TOTAL(AttachmentsZipped),
    QN_TOTAL(ItemsDeleted),
    QN_TOTAL(HTMLFormattingRemoved),
    QN_TOTAL(InternetHeadersRemoved),
    QN_TOTAL(AttachmentsDeletedSS),
    QN_TOTAL(AttachmentsZippedSS),
    QN_TOTAL(ItemsDeletedSS),
    QN_TOTAL(HTMLFormattingRemovedSS),
    QN_TOTAL(InternetHeadersRemovedSS),
};
#undef QN_TOTAL

}  // namespace

void SaveAttachmentProcessor(ITVAttachmentProcessor* processor, qn::RegTreeSnapshot& key) {
  CComPtr<ITVAttachmentProcessorOptions> options;
  // This check also covers the later use of processor for EstimateZipSaving, which does not test
  // it again.
  qn::Check(Required<ITVAttachmentProcessor>(processor)->get_Options(&options));
  SaveAll(Required(options).p, kAttachmentOptions, key);
  kEstimateZipSaving.save(processor, kEstimateZipSaving.name, key);
}

void LoadAttachmentProcessor(ITVAttachmentProcessor* processor, const CSettingsKey& key) {
  CComPtr<ITVAttachmentProcessorOptions> options;
  qn::Check(Required<ITVAttachmentProcessor>(processor)->get_Options(&options));
  LoadAll(Required(options).p, kAttachmentOptions, key);
  kEstimateZipSaving.load(processor, kEstimateZipSaving.name, key);
}

namespace {

// Either fills both pointers or raises, so the callers use options and periods without checks of
// their own.
void HousekeepingOptions(ITVBestPractises* bestPractises, CComPtr<ITVBestPractisesOptions>& options,
                         CComPtr<ITVRetentionPeriods>& periods) {
  qn::Check(Required<ITVBestPractises>(bestPractises)->get_Options(&options));
  qn::Check(Required(options)->get_RetentionPeriods(&periods));
  // Called for its null check alone; the returned pointer is dropped.
  Required(periods);
}

// Reaches the logging options and, by way of the mailer object, the mailer's options. Both are
// non-null on return, and logging has been checked as well.
void MailerOptions(ITVLogging* logging, CComPtr<ITVLoggingOptions>& options, CComPtr<ITVMailerOptions>& mailer) {
  qn::Check(Required<ITVLogging>(logging)->get_Options(&options));
  Required(options);
  CComPtr<ITVMailer> object;
  qn::Check(logging->get_Mailer(&object));
  qn::Check(Required(object)->get_Options(&mailer));
  Required(mailer);
}

}  // namespace

void SaveBestPractises(ITVBestPractises* bestPractises, qn::RegTreeSnapshot& key) {
  CComPtr<ITVBestPractisesOptions> options;
  CComPtr<ITVRetentionPeriods> periods;
  HousekeepingOptions(bestPractises, options, periods);
  SaveAll(options.p, kHousekeepingSwitches, key);
  // The periods live on an interface of their own and go into a subkey of their own, apart from
  // the switches.
  SaveAll(periods.p, kRetentionPeriods, key.SubKeyAt(u"Retention Periods"));
}

void LoadBestPractises(ITVBestPractises* bestPractises, const CSettingsKey& key) {
  CComPtr<ITVBestPractisesOptions> options;
  CComPtr<ITVRetentionPeriods> periods;
  HousekeepingOptions(bestPractises, options, periods);
  for (size_t i : kHousekeepingReadOrder) kHousekeepingSwitches[i].load(options, kHousekeepingSwitches[i].name, key);
  // Without the subkey nothing is loaded, and the periods keep their current values.
  if (const auto retention = key.SubKey(u"Retention Periods")) LoadAll(periods.p, kRetentionPeriods, *retention);
}

void SaveLogging(ITVLogging* logging, qn::RegTreeSnapshot& key, const CSettingsKey* saved) {
  CComPtr<ITVLoggingOptions> options;
  CComPtr<ITVMailerOptions> mailer;
  MailerOptions(logging, options, mailer);
  SaveAll(options.p, kLoggingOptions, key);
  // Held by reference, so that the values land in the snapshot's own subtree and not in a copy.
  qn::RegTreeSnapshot& mailerKey = key.SubKeyAt(u"Mailer");
  SaveAll(mailer.p, kMailerOptions, mailerKey);
  // Comes after SaveAll, which has by then written the Password value into mailerKey. When saved
  // is null or has no Mailer subkey, this step is skipped and the value SaveAll wrote stands.
  if (const auto savedMailer = saved ? saved->SubKey(u"Mailer") : std::nullopt)
    KeepUnchangedPassword(mailer, u"Password", *savedMailer, mailerKey);
}

void LoadLogging(ITVLogging* logging, const CSettingsKey& key) {
  CComPtr<ITVLoggingOptions> options;
  CComPtr<ITVMailerOptions> mailer;
  MailerOptions(logging, options, mailer);
  LoadAll(options.p, kLoggingOptions, key);
  if (const auto mailerKey = key.SubKey(u"Mailer")) LoadAll(mailer.p, kMailerOptions, *mailerKey);
}

void SaveStatistics(ITVStatistics* statistics, qn::RegTreeSnapshot& key) {
  Required<ITVStatistics>(statistics);
  for (const Total& total : kTotals) {
    ULONGLONG value = 0;
    qn::Check((statistics->*total.get)(&value));
    key.SetQword(total.name, value);
  }
}

void LoadStatistics(ITVStatistics* statistics, const CSettingsKey& key) {
  // The saved totals are added to the counters, so these must start from zero: without Clear, a
  // counter at 5 and a saved total of 12 would end at 17.
  qn::Check(Required<ITVStatistics>(statistics)->Clear());
  // A total that was not saved reads as 0, and its counter stays where Clear left it.
  for (const Total& total : kTotals) qn::Check((statistics->*total.bump)(key.ReadRegQword(total.name, 0)));
}

}  // namespace qn::service::settings
