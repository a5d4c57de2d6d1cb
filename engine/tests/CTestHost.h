// Plays the service's control object for engine tests: the
// ITVMailboxProcessorAdvise sink that a mailbox processor asks on its worker
// thread. Answers come from tables the test fills; QueryContinue turns FALSE
// after a number of answers or when the test switches processing off, from
// any thread, while workers run. Every question is logged in order.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Atl.h"
#include "QnTarvelLib.h"

class CTestHost : public CComObjectRootEx<CComMultiThreadModel>, public ITVMailboxProcessorAdvise {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CTestHost)
    COM_INTERFACE_ENTRY(ITVMailboxProcessorAdvise)
  END_COM_MAP()

  enum class Question { Continue, ProcessMailbox, ProcessFolder, ProcessUser, ProcessSubFolders };

  static CComPtr<CComObject<CTestHost>> Create();

  // Answers by name; names are compared without regard to case, as the
  // service compares its selection keys. Unlisted names get the default.
  void AnswerUser(const std::u16string& userName, VARIANT_BOOL answer);
  void AnswerMailbox(const std::u16string& mailboxName, VARIANT_BOOL answer);
  void AnswerFolder(const std::u16string& displayName, VARIANT_BOOL process, VARIANT_BOOL subFolders);
  void SetDefault(Question question, VARIANT_BOOL answer);
  // Every later call of that question fails with hr.
  void FailOn(Question question, HRESULT hr);

  // QueryContinue answers TRUE count more times, then FALSE.
  void StopAfterContinues(LONG count);
  // From now on QueryContinue answers FALSE (the service switching off).
  void SwitchOff();

  // "Continue", "User <name> <server>", "Mailbox <name>", "Folder <name>",
  // "SubFolders <name>", in the order asked.
  std::vector<std::u16string> Log() const;
  LONG Count(Question question) const;

  STDMETHOD(QueryContinue)(VARIANT_BOOL* pfContinue) override;
  STDMETHOD(QueryProcessMailbox)(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessFolder)
  (IFennickMailStore* pStore, IFennickMailFolder* pFolder, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessUser)(BSTR bszUserName, BSTR bszServerName, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessSubFolders)
  (IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;

 private:
  struct FolderAnswer {
    VARIANT_BOOL process;
    VARIANT_BOOL subFolders;
  };

  static std::u16string Key(const std::u16string& name);
  HRESULT Record(Question question, std::u16string entry);
  VARIANT_BOOL Lookup(const std::map<std::u16string, VARIANT_BOOL>& table, const std::u16string& name,
                      Question question) const;

  mutable std::mutex m_mutex;
  std::map<std::u16string, VARIANT_BOOL> m_users;
  std::map<std::u16string, VARIANT_BOOL> m_mailboxes;
  std::map<std::u16string, FolderAnswer> m_folders;
  std::map<Question, VARIANT_BOOL> m_defaults;
  std::map<Question, HRESULT> m_failures;
  std::map<Question, LONG> m_counts;
  std::vector<std::u16string> m_log;
  std::atomic<LONG> m_continuesLeft{-1};  // -1: no limit
  std::atomic<bool> m_switchedOff{false};
};
