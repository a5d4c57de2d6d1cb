/*
 * Feeds a table with the messages of one folder, read anew from the database on each call. Both
 * LoadRows forms and FetchRows go through Read, which turns exceptions into result codes and keeps
 * the text of a store failure for LastErrorText.
 */
#include "ContentsSource.h"

#include "MapiCode.h"
#include "MapiTags.h"
#include "StoreContext.h"
#include "StoreError.h"

namespace qn::store {

ContentsSource::ContentsSource(std::shared_ptr<StoreContext> store, int64_t folderId)
    : m_store(std::move(store)), m_folderId(folderId) {}

HRESULT ContentsSource::LoadRows(const std::vector<ULONG>& tags, std::vector<TableRow>* rows) {
  if (!rows) return MAPI_E_INVALID_PARAMETER;
  return Read(tags, nullptr, nullptr, rows);
}

HRESULT ContentsSource::LoadRows(const std::vector<ULONG>& tags, const std::vector<ULONG>& presenceTags,
                                 std::vector<TableRow>* rows) {
  if (!rows) return MAPI_E_INVALID_PARAMETER;
  return Read(tags, nullptr, &presenceTags, rows);
}

HRESULT ContentsSource::FetchRows(const std::vector<int64_t>& keys, const std::vector<ULONG>& tags,
                                  std::vector<TableRow>* rows) {
  if (!rows) return MAPI_E_INVALID_PARAMETER;
  rows->clear();
  // No keys must end here with no rows: Read takes a null key list, as LoadRows passes it, to mean
  // the whole folder.
  return keys.empty() ? S_OK : Read(tags, &keys, nullptr, rows);
}

HRESULT ContentsSource::Read(const std::vector<ULONG>& tags, const std::vector<int64_t>* keys,
                             const std::vector<ULONG>* presenceTags, std::vector<TableRow>* rows) {
  try {
    *rows = m_store->Db()->ContentsRows(m_folderId, tags, keys, presenceTags);
    return S_OK;
  } catch (const StoreError& e) {
    // The lock covers only the error text, not the database read, so a slow read does not hold up
    // LastErrorText.
    qn::MutexScope lock(m_mutex);
    m_lastError = e.Text();
    return e.Result();
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}

std::vector<ULONG> ContentsSource::AvailableColumns() {
  return {PR_ENTRYID,      PR_SUBJECT_W, PR_MESSAGE_CLASS_W, PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME,
          PR_MESSAGE_SIZE, PR_HASATTACH};
}

std::u16string ContentsSource::LastErrorText() {
  qn::MutexScope lock(m_mutex);
  return m_lastError;
}

}  // namespace qn::store
