// The objects the control makes once and hands out: the engine objects (the
// attachment processor, the best practises, the logging object), the
// transaction manager and the statistics of each mode, the selection lists
// and the progress object. The engine objects follow the current mode; the
// logging object stays on the normal mode's manager and statistics for the
// control's life.
#pragma once

#include "Atl.h"
#include "CTarvelSelectionAnswers.h"
#include "CTarvelSettingsStore.h"
#include "LedgerlineLib.h"
#include "QnTarvLib.h"
#include "QnTarvelLib.h"

class CTarvelEngineObjects {
 public:
  // PR_LAST_MODIFICATION_TIME: completed tasks are aged by it unless the
  // product key's "TaskDateProperty" names another property.
  static constexpr ULONG kDefaultTaskDateProperty = 0x30080040;

  // Makes the objects, the engine objects on the normal mode's. A failure
  // raises, with what was made let go of as Release would (the managers, the
  // mailbox list and the progress object stay for Release and the
  // destructor).
  void Create();
  // Lets go of the objects in their order, the logging object first, so that
  // what its logger still holds reaches the log while the managers live; the
  // mailbox list and the progress object go with this object.
  void Release();

  // The sections of the saved configuration and the selection lists.
  CTarvelSettingsStore::Sections SettingsSections() const;
  CTarvelSelectionAnswers::Lists SelectionLists() const;

  // The objects of a mode; a manager that cannot be queried is null.
  CComPtr<IQnTransactionManager> TransactionManagerOf(bool analysis) const;
  CComPtr<ITVStatistics> StatisticsOf(bool analysis) const;
  // Switches the settings' mode and puts the engine objects on the new
  // mode's objects, those of analysis cleared first, all or nothing: an
  // engine object left in the other mode would change the stores during an
  // "analysis", or count a run into the wrong statistics.
  void SwitchAnalysisMode(CTarvelSettingsStore& settings, bool analysis);

  const CComPtr<ITarvelServerList>& Servers() const { return m_servers; }
  const CComPtr<ITarvelMailboxList>& Mailboxes() const { return m_mailboxes; }
  const CComPtr<ITarvelFolderList>& PublicFolders() const { return m_publicFolders; }
  const CComPtr<ITVAttachmentProcessor>& AttachmentProcessor() const { return m_attachmentProcessor; }
  const CComPtr<ITVBestPractises>& BestPractises() const { return m_bestPractises; }
  const CComPtr<ITVLogging>& Logging() const { return m_logging; }
  const CComPtr<ITarvelProgress>& Progress() const { return m_progress; }

 private:
  // Puts the engine objects on the given mode's statistics and transaction
  // manager.
  void WireEngineObjects(bool analysis);
  // Lets go of the lists, the engine objects and the statistics, in their
  // order (what Create and Release both let go of).
  void ReleaseEngineParts();
  // Ends the logging object's watch of the normal manager (writing out what
  // its logger still holds) and lets it go.
  void ReleaseLogging();

  // Set while the control is made and let go of when it is released: read
  // without a lock (the objects guard themselves). Destroyed in the reverse
  // of this order.
  CComPtr<IQnTransactionManager2> m_normalManager;
  CComPtr<IQnTransactionManager2> m_analysisManager;
  CComPtr<ITarvelMailboxList> m_mailboxes;
  CComPtr<ITarvelServerList> m_servers;
  CComPtr<ITarvelFolderList> m_publicFolders;
  CComPtr<ITVAttachmentProcessor> m_attachmentProcessor;
  CComPtr<ITVBestPractises> m_bestPractises;
  CComPtr<ITVLogging> m_logging;
  CComPtr<ITVStatistics> m_normalStatistics;
  CComPtr<ITVStatistics> m_analysisStatistics;
  CComPtr<ITarvelProgress> m_progress;
};
