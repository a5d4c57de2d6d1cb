#include "CTarvelSettingsStore.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "CClientImpersonation.h"
#include "CMTLockScope.h"
#include "CSettingsKey.h"
#include "Error.h"
#include "ServiceEventLog.h"
#include "ServiceRoutines.h"
#include "SettingsOptions.h"
#include "SettingsSelection.h"
#include "WideString.h"

namespace settings = qn::service::settings;
using qn::service::FromWin32Status;
using qn::service::IsVariantBool;

namespace {

// One of the control's objects, which a save or a load cannot go without.
template <class I>
I* Required(const CComPtr<I>& object) {
  if (!object) qn::Check(E_POINTER);
  return object;
}

// Opens (or, for writing, creates) the product key; a refusal is tried once
// more as the calling client when retryAsClient is set.
LSTATUS OpenProductKey(CRegKey& key, bool forWriting, bool retryAsClient, CClientImpersonation& impersonation) {
  const auto open = [&] {
    return forWriting
               ? key.Create(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, CTarvelSettingsStore::kWriteAccess)
               : key.Open(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, KEY_READ);
  };
  LSTATUS status = open();
  if (status == ERROR_ACCESS_DENIED && retryAsClient) {
    impersonation.Begin();
    status = open();
  }
  return status;
}

// A REG_DWORD value of the key, or nothing when the value is missing, of
// another type or longer than four bytes.
bool QueryDword(HKEY key, LPCWSTR name, DWORD& value) {
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = sizeof data;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return false;
  value = data;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the product key

DWORD CTarvelSettingsStore::ReadProductDword(LPCWSTR name, DWORD defaultValue) {
  CRegKey key;
  qn::Check(FromWin32Status(key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ)));
  DWORD value = defaultValue;
  QueryDword(key, name, value);
  return value;
}

bool CTarvelSettingsStore::ReadProductBool(LPCWSTR name, bool defaultValue) {
  const DWORD value = ReadProductDword(name, defaultValue ? 0xFFFFFFFFu : 0u);
  return static_cast<VARIANT_BOOL>(value & 0xFFFF) == VARIANT_TRUE;
}

// Seconds times 1000 overflow 32 bits from 4,294,968 s on, which would give a
// short wait; INFINITE would give one without end.
DWORD CTarvelSettingsStore::ReadProductWait(LPCWSTR name, DWORD defaultSeconds) {
  const uint64_t milliseconds = uint64_t{ReadProductDword(name, defaultSeconds)} * 1000;
  return static_cast<DWORD>(std::min<uint64_t>(milliseconds, INFINITE - 1));
}

HRESULT CTarvelSettingsStore::ReadProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  CClientImpersonation impersonation;
  CRegKey key;
  const HRESULT hr = FromWin32Status(OpenProductKey(key, false, retryAsClient, impersonation));
  if (FAILED(hr)) return hr;
  DWORD value = 0;
  *pVal = QueryDword(key, name, value) ? static_cast<VARIANT_BOOL>(value & 0xFFFF) : VARIANT_FALSE;
  return S_OK;
}

// The VARIANT_BOOL sign-extended to 32 bits; any value is written. A refused
// write is reported: a flag that did not reach the registry must not read as
// stored.
HRESULT CTarvelSettingsStore::WriteProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL value) {
  CClientImpersonation impersonation;
  CRegKey key;
  const HRESULT hr = FromWin32Status(OpenProductKey(key, true, retryAsClient, impersonation));
  if (FAILED(hr)) return hr;
  const DWORD data = static_cast<DWORD>(static_cast<LONG>(value));
  return FromWin32Status(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data));
}

// ---------------------------------------------------------------- the properties

bool CTarvelSettingsStore::AnalysisMode() {
  CMTLockScope scope(m_lock);
  return m_analysisMode;
}

void CTarvelSettingsStore::SwitchAnalysisMode(bool analysis, const std::function<void(bool mode)>& wire,
                                              const std::function<void(bool mode)>& rewire) {
  CMTLockScope scope(m_lock);
  const bool previous = m_analysisMode;
  try {
    m_analysisMode = analysis;
    wire(analysis);
  } catch (...) {
    m_analysisMode = previous;
    try {
      rewire(previous);
    } catch (...) {
    }
    throw;
  }
}

bool CTarvelSettingsStore::ContinuousMode() {
  CMTLockScope scope(m_lock);
  return m_continuousMode;
}

void CTarvelSettingsStore::SetContinuousMode(bool continuous) {
  CMTLockScope scope(m_lock);
  m_continuousMode = continuous;
}

bool CTarvelSettingsStore::MyMailboxSelected() {
  CMTLockScope scope(m_lock);
  return m_myMailboxSelected;
}

void CTarvelSettingsStore::SetMyMailboxSelected(bool selected) {
  CMTLockScope scope(m_lock);
  m_myMailboxSelected = selected;
}

ProcessingStatus CTarvelSettingsStore::PublicFoldersSelected() {
  CMTLockScope scope(m_lock);
  return m_publicFoldersSelected;
}

void CTarvelSettingsStore::SetPublicFoldersSelected(ProcessingStatus status) {
  CMTLockScope scope(m_lock);
  m_publicFoldersSelected = status;
}

bool CTarvelSettingsStore::Volatile() {
  CMTLockScope scope(m_lock);
  return m_volatile;
}

// The load runs under the lock: no property changes between the flag and the
// configuration it puts back.
HRESULT CTarvelSettingsStore::PutVolatile(VARIANT_BOOL newVal) {
  CMTLockScope scope(m_lock);
  if (!IsVariantBool(newVal)) return E_INVALIDARG;
  m_volatile = newVal == VARIANT_TRUE;
  if (newVal != VARIANT_FALSE) return S_OK;
  return Load();
}

std::u16string CTarvelSettingsStore::ProfileName() {
  CMTLockScope scope(m_lock);
  return m_profileName;
}

void CTarvelSettingsStore::SetProfileName(std::u16string name) {
  CMTLockScope scope(m_lock);
  m_profileName.swap(name);
}

// ---------------------------------------------------------------- save and load

// A save builds the tree in memory and replaces "Settings" in one registry
// transaction, so a save that fails, first pass or retried, leaves the
// previous tree as it was.
HRESULT CTarvelSettingsStore::Save() {
  return qn::ComGuard([&]() -> HRESULT {
    if (Volatile()) return S_OK;
    // Reverted when this call returns, whatever happens after the retry.
    CClientImpersonation impersonation;
    HRESULT hr = qn::ComGuard([&] { SavePass(); });
    if (hr == E_ACCESSDENIED) {
      impersonation.Begin();
      hr = qn::ComGuard([&] { SavePass(); });
    }
    return hr;
  });
}

void CTarvelSettingsStore::SavePass() {
  CRegKey product;
  qn::Check(FromWin32Status(product.Create(HKEY_LOCAL_MACHINE, kProductKey, kWriteAccess)));
  // What is saved now; without it (none, or unreadable) everything is written anew.
  qn::RegTreeSnapshot saved;
  if (CRegKey savedKey; savedKey.Open(product, u"Settings", KEY_READ) == ERROR_SUCCESS)
    qn::RegReadTree(savedKey, nullptr, saved);
  qn::RegTreeSnapshot settings;
  SaveSections(settings, saved);
  qn::Check(FromWin32Status(qn::RegReplaceTree(product, u"Settings", settings)));
  product.Close();
  ReloadLoggingOptions();
}

// "Settings" is read in one registry transaction, so a save running
// meanwhile is seen either not at all or whole.
HRESULT CTarvelSettingsStore::Load() {
  return qn::ComGuard([&] {
    try {
      CRegKey key;
      const LSTATUS opened = key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ);
      if (opened == ERROR_SUCCESS) {
        qn::RegTreeSnapshot settings;
        qn::Check(FromWin32Status(qn::RegReadTree(key, nullptr, settings)));
        key.Close();
        LoadSections(settings);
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

void CTarvelSettingsStore::ReportLoadFailure(const std::string& what) noexcept {
  try {
    qn::service::ReportServiceError(u"The saved configuration cannot be loaded: " + qn::ToUtf16(what));
  } catch (...) {
    // The load's failure is answered all the same.
  }
}

void CTarvelSettingsStore::SaveStatisticsNow() noexcept {
  try {
    CRegKey product;
    if (product.Create(HKEY_LOCAL_MACHINE, kProductKey, kWriteAccess) != ERROR_SUCCESS) return;
    qn::RegTreeSnapshot statistics;
    settings::SaveStatistics(m_sections.normalStatistics, statistics);
    qn::RegReplaceTree(product, u"Settings\\Statistics", statistics);
  } catch (...) {
    // The worker goes on as if the totals were saved; the next save writes them.
  }
}

void CTarvelSettingsStore::ReloadLoggingOptions() { qn::Check(Required(m_sections.logging)->ReloadOptions()); }

// ---------------------------------------------------------------- sections

// The sections in the order of the saved format. References into the tree
// are taken one section at a time: adding a subkey moves its siblings.
void CTarvelSettingsStore::SaveSections(qn::RegTreeSnapshot& settings, const qn::RegTreeSnapshot& saved) {
  settings::SaveServers(Required(m_sections.servers), settings.SubKeyAt(u"Servers"));

  qn::RegTreeSnapshot& mailboxes = settings.SubKeyAt(u"Mailboxes");
  settings::WriteRegBool(mailboxes, u"ProcessMyMailbox", MyMailboxSelected() ? VARIANT_TRUE : VARIANT_FALSE);
  settings::SaveMailboxes(Required(m_sections.mailboxes), mailboxes);

  qn::RegTreeSnapshot& publicFolderKey = settings.SubKeyAt(u"Public Folders");
  publicFolderKey.SetDword(u"SelectedForProcessing", static_cast<DWORD>(PublicFoldersSelected()));
  settings::SaveFolders(Required(m_sections.publicFolders), publicFolderKey);

  settings::SaveAttachmentProcessor(Required(m_sections.attachmentProcessor),
                                    settings.SubKeyAt(u"Attachment Processor"));
  settings::SaveBestPractises(Required(m_sections.bestPractises), settings.SubKeyAt(u"Best Practises"));
  const CSettingsKey savedSettings(saved);
  const std::optional<CSettingsKey> savedLogging = savedSettings.SubKey(u"Logging");
  settings::SaveLogging(Required(m_sections.logging), settings.SubKeyAt(u"Logging"),
                        savedLogging ? &*savedLogging : nullptr);
  settings.SetString(u"ProfileName", ProfileName());
  // The totals of normal work, also in analysis mode: a save then keeps them
  // instead of losing them, and never stores the analysis counters.
  settings::SaveStatistics(m_sections.normalStatistics, settings.SubKeyAt(u"Statistics"));
}

// A section that is not there is skipped; a list section replaces the list's
// entries with the saved ones.
void CTarvelSettingsStore::LoadSections(const qn::RegTreeSnapshot& tree) {
  const CSettingsKey settings(tree, std::u16string(u"HKEY_LOCAL_MACHINE\\") + kSettingsKey);
  if (const auto key = settings.SubKey(u"Servers")) settings::LoadServers(Required(m_sections.servers), *key);

  if (const auto key = settings.SubKey(u"Mailboxes")) {
    const VARIANT_BOOL myMailbox = MyMailboxSelected() ? VARIANT_TRUE : VARIANT_FALSE;
    SetMyMailboxSelected(key->ReadCheckedBool(u"ProcessMyMailbox", myMailbox) == VARIANT_TRUE);
    settings::LoadMailboxes(Required(m_sections.mailboxes), *key);
  }

  if (const auto key = settings.SubKey(u"Public Folders")) {
    SetPublicFoldersSelected(static_cast<ProcessingStatus>(
        key->ReadRegDword(u"SelectedForProcessing", static_cast<DWORD>(PublicFoldersSelected()))));
    settings::LoadFolders(Required(m_sections.publicFolders), *key);
  }

  if (const auto key = settings.SubKey(u"Attachment Processor"))
    settings::LoadAttachmentProcessor(Required(m_sections.attachmentProcessor), *key);
  if (const auto key = settings.SubKey(u"Best Practises"))
    settings::LoadBestPractises(Required(m_sections.bestPractises), *key);
  if (const auto key = settings.SubKey(u"Logging")) settings::LoadLogging(Required(m_sections.logging), *key);

  // Stored directly: a configuration without a name gets the default name.
  SetProfileName(settings.ReadRegString(u"ProfileName", kDefaultProfileName));

  // Into the normal statistics also in analysis mode, which would otherwise
  // pour the saved totals into the analysis counters.
  if (const auto key = settings.SubKey(u"Statistics")) settings::LoadStatistics(m_sections.normalStatistics, *key);
}
