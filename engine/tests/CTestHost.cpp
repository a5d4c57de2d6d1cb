/*
 * Answers a mailbox processor's questions from tables and keeps a record of what was asked. Past
 * the null check, each question goes to Record, which logs and counts it and may return a planned
 * failure; the answer is worked out after that. Named questions look for the name in their table,
 * then for the question's default, then answer TRUE. One mutex guards the tables, the log and the
 * counts, while the two values that stop processing are atomics. The mutex is not recursive, so
 * Record and Lookup must be called without holding it.
 */
#include "CTestHost.h"

namespace {

std::u16string Text(BSTR value) { return value ? std::u16string(value) : std::u16string(); }

std::u16string MailboxName(IFennickMailStore* store) {
  // A null store, or one without the second interface, leaves the name empty. The question is then
  // logged as "Mailbox " and looked up under the empty name.
  CComQIPtr<IFennickMailStore2> store2(store);
  CComBSTR name;
  if (store2) store2->get_MailboxName(&name);
  return name.m_str ? std::u16string(name.m_str, name.Length()) : std::u16string();
}

std::u16string FolderName(IFennickMailFolder* folder) {
  CComBSTR name;
  if (folder) folder->get_DisplayName(&name);
  return name.m_str ? std::u16string(name.m_str, name.Length()) : std::u16string();
}

}  // namespace

CComPtr<CComObject<CTestHost>> CTestHost::Create() {
  CComObject<CTestHost>* raw = nullptr;
  if (FAILED(CComObject<CTestHost>::CreateInstance(&raw))) return {};
  return CComPtr<CComObject<CTestHost>>(raw);
}

std::u16string CTestHost::Key(const std::u16string& name) {
  std::u16string key = name;
  // Folds A to Z alone, independent of the locale; other letters, accented ones included, must
  // match exactly. The tables are filled and searched through this same folding, so "INBOX" finds
  // an answer stored for "Inbox".
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return key;
}

void CTestHost::AnswerUser(const std::u16string& userName, VARIANT_BOOL answer) {
  std::lock_guard lock(m_mutex);
  m_users[Key(userName)] = answer;
}

void CTestHost::AnswerMailbox(const std::u16string& mailboxName, VARIANT_BOOL answer) {
  std::lock_guard lock(m_mutex);
  m_mailboxes[Key(mailboxName)] = answer;
}

void CTestHost::AnswerFolder(const std::u16string& displayName, VARIANT_BOOL process, VARIANT_BOOL subFolders) {
  std::lock_guard lock(m_mutex);
  // Both answers are set together, so a listed folder uses neither of the folder defaults.
  m_folders[Key(displayName)] = {process, subFolders};
}

void CTestHost::SetDefault(Question question, VARIANT_BOOL answer) {
  std::lock_guard lock(m_mutex);
  // QueryContinue does not read this table; its answer comes from the switch and the count.
  m_defaults[question] = answer;
}

void CTestHost::FailOn(Question question, HRESULT hr) {
  std::lock_guard lock(m_mutex);
  // Record hands this code back and the callers test it with FAILED, so storing S_OK later lets
  // the question through again.
  m_failures[question] = hr;
}

void CTestHost::StopAfterContinues(LONG count) { m_continuesLeft = count; }

void CTestHost::SwitchOff() { m_switchedOff = true; }

std::vector<std::u16string> CTestHost::Log() const {
  std::lock_guard lock(m_mutex);
  return m_log;
}

LONG CTestHost::Count(Question question) const {
  std::lock_guard lock(m_mutex);
  auto found = m_counts.find(question);
  return found == m_counts.end() ? 0 : found->second;
}

HRESULT CTestHost::Record(Question question, std::u16string entry) {
  std::lock_guard lock(m_mutex);
  // The entry is logged and counted before the failure is looked up, so questions that fail show
  // in Log and Count too.
  m_log.push_back(std::move(entry));
  ++m_counts[question];
  auto failure = m_failures.find(question);
  return failure == m_failures.end() ? S_OK : failure->second;
}

VARIANT_BOOL CTestHost::Lookup(const std::map<std::u16string, VARIANT_BOOL>& table, const std::u16string& name,
                               Question question) const {
  // The table comes in by reference and is read under this lock, which is why callers pass the map
  // itself and not a search result.
  std::lock_guard lock(m_mutex);
  auto found = table.find(Key(name));
  if (found != table.end()) return found->second;
  auto fallback = m_defaults.find(question);
  return fallback == m_defaults.end() ? VARIANT_TRUE : fallback->second;
}

STDMETHODIMP CTestHost::QueryContinue(VARIANT_BOOL* pfContinue) {
  if (!pfContinue) return E_POINTER;
  HRESULT hr = Record(Question::Continue, u"Continue");
  if (FAILED(hr)) return hr;
  bool go = !m_switchedOff.load();
  if (go) {
    // Takes one from the count without losing an answer to another thread: a failed exchange
    // reloads left and the loop tests it again. A count of 2 gives TRUE, TRUE, then FALSE from
    // then on, because 0 is not lowered further. A negative count skips the loop and means no
    // limit.
    LONG left = m_continuesLeft.load();
    while (left >= 0) {
      if (left == 0) {
        go = false;
        break;
      }
      if (m_continuesLeft.compare_exchange_weak(left, left - 1)) break;
    }
  }
  *pfContinue = go ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CTestHost::QueryProcessMailbox(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) {
  if (!pfProcess) return E_POINTER;
  const std::u16string name = MailboxName(pStore);
  HRESULT hr = Record(Question::ProcessMailbox, u"Mailbox " + name);
  if (FAILED(hr)) return hr;
  *pfProcess = Lookup(m_mailboxes, name, Question::ProcessMailbox);
  return S_OK;
}

STDMETHODIMP CTestHost::QueryProcessFolder(IFennickMailStore* /*pStore*/, IFennickMailFolder* pFolder,
                                           VARIANT_BOOL* pfProcess) {
  if (!pfProcess) return E_POINTER;
  const std::u16string name = FolderName(pFolder);
  HRESULT hr = Record(Question::ProcessFolder, u"Folder " + name);
  if (FAILED(hr)) return hr;
  // Taken after Record has released the mutex; locking any earlier would deadlock. The search is
  // written out here because Lookup takes maps of single answers, and a folder has two.
  std::lock_guard lock(m_mutex);
  auto found = m_folders.find(Key(name));
  if (found != m_folders.end()) {
    *pfProcess = found->second.process;
  } else {
    auto fallback = m_defaults.find(Question::ProcessFolder);
    *pfProcess = fallback == m_defaults.end() ? VARIANT_TRUE : fallback->second;
  }
  return S_OK;
}

STDMETHODIMP CTestHost::QueryProcessUser(BSTR bszUserName, BSTR bszServerName, VARIANT_BOOL* pfProcess) {
  if (!pfProcess) return E_POINTER;
  const std::u16string user = Text(bszUserName);
  HRESULT hr = Record(Question::ProcessUser, u"User " + user + u" " + Text(bszServerName));
  if (FAILED(hr)) return hr;
  *pfProcess = Lookup(m_users, user, Question::ProcessUser);
  return S_OK;
}

STDMETHODIMP CTestHost::QueryProcessSubFolders(IFennickMailStore* /*pMailStore*/, IFennickMailFolder* pMailFolder,
                                               VARIANT_BOOL* pfProcess) {
  if (!pfProcess) return E_POINTER;
  const std::u16string name = FolderName(pMailFolder);
  HRESULT hr = Record(Question::ProcessSubFolders, u"SubFolders " + name);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_mutex);
  auto found = m_folders.find(Key(name));
  if (found != m_folders.end()) {
    *pfProcess = found->second.subFolders;
  } else {
    auto fallback = m_defaults.find(Question::ProcessSubFolders);
    *pfProcess = fallback == m_defaults.end() ? VARIANT_TRUE : fallback->second;
  }
  return S_OK;
}
