// The saved configuration: the tree "Settings" below the product key, written
// whole by SaveConfiguration, read by LoadConfiguration, and its running
// totals rewritten alone after each processed mailbox.
#include "CClientImpersonation.h"
#include "CMTLockScope.h"
#include "CSettingsKey.h"
#include "CTarvelControl.h"
#include "Error.h"
#include "EventLog.h"
#include "ServiceRoutines.h"
#include "SettingsOptions.h"
#include "SettingsSelection.h"
#include "WideString.h"

namespace settings = qn::service::settings;
using qn::service::FromWin32Status;

// A save builds the tree in memory and replaces "Settings" in one registry
// transaction, so a save that fails, first pass or retried, leaves the
// previous tree as it was.
STDMETHODIMP CTarvelControl::SaveConfiguration() {
  return qn::ComGuard([&]() -> HRESULT {
    VARIANT_BOOL isVolatile = VARIANT_FALSE;
    qn::Check(get_Volatile(&isVolatile));
    if (isVolatile != VARIANT_FALSE) return S_OK;
    // Reverted when this call returns, whatever happens after the retry.
    CClientImpersonation impersonation;
    HRESULT hr = qn::ComGuard([&] { SaveConfigurationPass(); });
    if (hr == E_ACCESSDENIED) {
      impersonation.Begin();
      hr = qn::ComGuard([&] { SaveConfigurationPass(); });
    }
    return hr;
  });
}

void CTarvelControl::SaveConfigurationPass() {
  CRegKey product;
  qn::Check(FromWin32Status(product.Create(HKEY_LOCAL_MACHINE, kProductKey, kWriteAccess)));
  qn::RegTreeSnapshot settings;
  SaveSettingsSections(settings);
  qn::Check(FromWin32Status(qn::RegReplaceTree(product, u"Settings", settings)));
  product.Close();
  ReloadLoggingOptions();
}

// "Settings" is read in one registry transaction, so a save running
// meanwhile is seen either not at all or whole.
STDMETHODIMP CTarvelControl::LoadConfiguration() {
  return qn::ComGuard([&] {
    try {
      CRegKey key;
      const LSTATUS opened = key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ);
      if (opened == ERROR_SUCCESS) {
        qn::RegTreeSnapshot settings;
        qn::Check(FromWin32Status(qn::RegReadTree(key, nullptr, settings)));
        key.Close();
        LoadSettingsSections(settings);
      } else if (opened != ERROR_FILE_NOT_FOUND) {
        qn::Check(FromWin32Status(opened));
      }
      ReloadLoggingOptions();
    } catch (const qn::Error& e) {
      // A saved value that cannot be loaded is named where an administrator
      // looks: the event log, whose last records tarvel-ctl shows.
      ReportLoadFailure(e.what());
      qn::Check(FAILED(e.Result()) ? e.Result() : E_UNEXPECTED);
    }
  });
}

void CTarvelControl::ReportLoadFailure(const std::string& what) noexcept {
  try {
    HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
    if (!source) return;
    const std::u16string text = u"The saved configuration cannot be loaded: " + qn::ToUtf16(what);
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  } catch (...) {
    // The load's failure is answered all the same.
  }
}

void CTarvelControl::SaveStatisticsNow() noexcept {
  try {
    CRegKey product;
    if (product.Create(HKEY_LOCAL_MACHINE, kProductKey, kWriteAccess) != ERROR_SUCCESS) return;
    qn::RegTreeSnapshot statistics;
    settings::SaveStatistics(m_normalStatistics, statistics);
    qn::RegReplaceTree(product, u"Settings\\Statistics", statistics);
  } catch (...) {
    // The worker goes on as if the totals were saved; the next save writes them.
  }
}

void CTarvelControl::ReloadLoggingOptions() {
  CComPtr<ITVLogging> logging;
  qn::Check(get_Logging(&logging));
  if (!logging) qn::Check(E_POINTER);
  qn::Check(logging->ReloadOptions());
}

// ---------------------------------------------------------------- sections

namespace {

template <class I, class Getter>
CComPtr<I> Property(CTarvelControl* control, Getter getter) {
  CComPtr<I> object;
  qn::Check((control->*getter)(&object));
  if (!object) qn::Check(E_POINTER);
  return object;
}

}  // namespace

// The sections in the order of the saved format. References into the tree
// are taken one section at a time: adding a subkey moves its siblings.
void CTarvelControl::SaveSettingsSections(qn::RegTreeSnapshot& settings) {
  settings::SaveServers(Property<ITarvelServerList>(this, &CTarvelControl::get_Servers), settings.SubKeyAt(u"Servers"));

  VARIANT_BOOL myMailbox = VARIANT_FALSE;
  qn::Check(get_MyMailboxSelectedForProcessing(&myMailbox));
  qn::RegTreeSnapshot& mailboxes = settings.SubKeyAt(u"Mailboxes");
  settings::WriteRegBool(mailboxes, u"ProcessMyMailbox", myMailbox);
  settings::SaveMailboxes(Property<ITarvelMailboxList>(this, &CTarvelControl::get_Mailboxes), mailboxes);

  ProcessingStatus publicFolders = PSNotChecked;
  qn::Check(get_PublicFoldersSelectedForProcessing(&publicFolders));
  qn::RegTreeSnapshot& publicFolderKey = settings.SubKeyAt(u"Public Folders");
  publicFolderKey.SetDword(u"SelectedForProcessing", static_cast<DWORD>(publicFolders));
  settings::SaveFolders(Property<ITarvelFolderList>(this, &CTarvelControl::get_PublicFolders), publicFolderKey);

  settings::SaveAttachmentProcessor(Property<ITVAttachmentProcessor>(this, &CTarvelControl::get_AttachmentProcessor),
                                    settings.SubKeyAt(u"Attachment Processor"));
  settings::SaveBestPractises(Property<ITVBestPractises>(this, &CTarvelControl::get_BestPractises),
                              settings.SubKeyAt(u"Best Practises"));
  settings::SaveLogging(Property<ITVLogging>(this, &CTarvelControl::get_Logging), settings.SubKeyAt(u"Logging"));
  {
    CMTLockScope scope(m_propertyLock);
    settings.SetString(u"ProfileName", m_profileName);
  }
  // The totals of normal work, also in analysis mode: a save then keeps them
  // instead of losing them, and never stores the analysis counters.
  settings::SaveStatistics(m_normalStatistics, settings.SubKeyAt(u"Statistics"));
}

// A section that is not there is skipped; a list section replaces the list's
// entries with the saved ones.
void CTarvelControl::LoadSettingsSections(const qn::RegTreeSnapshot& tree) {
  const CSettingsKey settings(tree, std::u16string(u"HKEY_LOCAL_MACHINE\\") + kSettingsKey);
  if (const auto key = settings.SubKey(u"Servers"))
    settings::LoadServers(Property<ITarvelServerList>(this, &CTarvelControl::get_Servers), *key);

  if (const auto key = settings.SubKey(u"Mailboxes")) {
    VARIANT_BOOL myMailbox = VARIANT_FALSE;
    qn::Check(get_MyMailboxSelectedForProcessing(&myMailbox));
    qn::Check(put_MyMailboxSelectedForProcessing(key->ReadCheckedBool(u"ProcessMyMailbox", myMailbox)));
    settings::LoadMailboxes(Property<ITarvelMailboxList>(this, &CTarvelControl::get_Mailboxes), *key);
  }

  if (const auto key = settings.SubKey(u"Public Folders")) {
    ProcessingStatus status = PSNotChecked;
    qn::Check(get_PublicFoldersSelectedForProcessing(&status));
    qn::Check(put_PublicFoldersSelectedForProcessing(
        static_cast<ProcessingStatus>(key->ReadRegDword(u"SelectedForProcessing", static_cast<DWORD>(status)))));
    settings::LoadFolders(Property<ITarvelFolderList>(this, &CTarvelControl::get_PublicFolders), *key);
  }

  if (const auto key = settings.SubKey(u"Attachment Processor"))
    settings::LoadAttachmentProcessor(Property<ITVAttachmentProcessor>(this, &CTarvelControl::get_AttachmentProcessor),
                                      *key);
  if (const auto key = settings.SubKey(u"Best Practises"))
    settings::LoadBestPractises(Property<ITVBestPractises>(this, &CTarvelControl::get_BestPractises), *key);
  if (const auto key = settings.SubKey(u"Logging"))
    settings::LoadLogging(Property<ITVLogging>(this, &CTarvelControl::get_Logging), *key);

  // Stored directly: a configuration without a name gets the default name.
  std::u16string profileName = settings.ReadRegString(u"ProfileName", kDefaultProfileName);
  {
    CMTLockScope scope(m_propertyLock);
    m_profileName.swap(profileName);
  }

  // Into the normal statistics also in analysis mode, which would otherwise
  // pour the saved totals into the analysis counters.
  if (const auto key = settings.SubKey(u"Statistics")) settings::LoadStatistics(m_normalStatistics, *key);
}
