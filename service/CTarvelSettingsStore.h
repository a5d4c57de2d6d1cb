// The control's settings: the run modes, the selection flags that the lists
// do not keep, Volatile and ProfileName, under one lock, and the saved
// configuration, the tree "Settings" below the product key, written whole by
// Save, read by Load, and its running totals rewritten alone after each
// processed mailbox. Also the values of the product key itself that the
// service reads and writes directly: its tunings and its flags.
#pragma once

#include <functional>
#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "QnTarvLib.h"
#include "QnTarvelLib.h"
#include "RegTreeSnapshot.h"
#include "Registry.h"
#include "ThreadSafety.h"

class CTarvelSettingsStore {
 public:
  // The product key under HKEY_LOCAL_MACHINE.
  static constexpr const char16_t* kProductKey = u"Software\\Quenmar Ltd\\Tarvel";
  // The saved configuration, below the product key.
  static constexpr const char16_t* kSettingsKey = u"Software\\Quenmar Ltd\\Tarvel\\Settings";
  // What the service writes with (0x2001F).
  static constexpr REGSAM kWriteAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
  // The profile name of a configuration that names none.
  static constexpr const char16_t* kDefaultProfileName = u"Quenmar TV";

  // A REG_DWORD of the product key, or the default when the value is missing
  // or not a REG_DWORD. A product key that cannot be opened raises the
  // Windows error as an HRESULT.
  static DWORD ReadProductDword(LPCWSTR name, DWORD defaultValue);
  // A boolean of the product key: TRUE only for a value whose low 16 bits are
  // 0xFFFF (a VARIANT_BOOL sign-extended), so a stored 1 reads as FALSE.
  static bool ReadProductBool(LPCWSTR name, bool defaultValue);
  // A number of seconds of the product key as milliseconds for a wait,
  // computed in 64 bits and kept below INFINITE.
  static DWORD ReadProductWait(LPCWSTR name, DWORD defaultSeconds);
  // The flags of the product key: "WizardComplete" and "Activated". A key the
  // service may not open is tried once more as the calling client when
  // retryAsClient is set.
  static HRESULT ReadProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL* pVal);
  static HRESULT WriteProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL value);

  // The control's objects whose state the configuration holds.
  struct Sections {
    CComPtr<ITarvelServerList> servers;
    CComPtr<ITarvelMailboxList> mailboxes;
    CComPtr<ITarvelFolderList> publicFolders;
    CComPtr<ITVAttachmentProcessor> attachmentProcessor;
    CComPtr<ITVBestPractises> bestPractises;
    CComPtr<ITVLogging> logging;
    CComPtr<ITVStatistics> normalStatistics;
  };

  // Given once the control's objects are made, before it is shared, and let
  // go of first when it is released, so that the control's own releases stay
  // the last ones.
  void Attach(Sections sections) { m_sections = std::move(sections); }
  void Detach() { m_sections = {}; }

  bool AnalysisMode();
  // Sets AnalysisMode and runs wire with the new mode, under the lock, so that
  // no reader of the mode sees it before the engine objects follow it. When
  // wire raises, the previous mode is set and rewire runs with it (its own
  // failure swallowed) before the error goes on.
  void SwitchAnalysisMode(bool analysis, const std::function<void(bool mode)>& wire,
                          const std::function<void(bool mode)>& rewire);
  bool ContinuousMode();
  void SetContinuousMode(bool continuous);
  bool MyMailboxSelected();
  void SetMyMailboxSelected(bool selected);
  // Stored without a range check.
  ProcessingStatus PublicFoldersSelected();
  void SetPublicFoldersSelected(ProcessingStatus status);
  bool Volatile();
  // Leaving the volatile state puts the stored configuration back, also when
  // the control was not volatile; E_INVALIDARG for a value that is not a
  // VARIANT_BOOL.
  HRESULT PutVolatile(VARIANT_BOOL newVal);
  std::u16string ProfileName();
  void SetProfileName(std::u16string name);

  // SaveConfiguration and LoadConfiguration.
  HRESULT Save();
  HRESULT Load();
  // Rewrites the running totals of normal work below "Settings" alone; a
  // failure is swallowed.
  void SaveStatisticsNow() noexcept;

 private:
  // One pass of Save: the whole "Settings" tree, built in memory and put in
  // place in one registry transaction, then the logging options applied.
  void SavePass();
  // The sections of the "Settings" tree, written from and read into the
  // control's objects; each raises a COM error on failure.
  // `saved` is the tree as it stands, which keeps what is unchanged.
  void SaveSections(qn::RegTreeSnapshot& settings, const qn::RegTreeSnapshot& saved);
  void LoadSections(const qn::RegTreeSnapshot& settings);
  void ReloadLoggingOptions();
  // An error record in the event log with the reason the load failed.
  static void ReportLoadFailure(const std::string& what) noexcept;

  // Set before the control is shared and cleared when it is released: read
  // without the lock (the objects guard themselves).
  Sections m_sections;
  CMTLock m_lock;
  bool m_analysisMode QN_GUARDED_BY(m_lock) = false;
  bool m_continuousMode QN_GUARDED_BY(m_lock) = true;
  bool m_myMailboxSelected QN_GUARDED_BY(m_lock) = false;
  ProcessingStatus m_publicFoldersSelected QN_GUARDED_BY(m_lock) = PSNotChecked;
  bool m_volatile QN_GUARDED_BY(m_lock) = false;
  std::u16string m_profileName QN_GUARDED_BY(m_lock);
};
