// The contents of one folder as the rows of a MAPI table: one row per message,
// keyed by the message's id, read from the organisation database.
#pragma once

#include <memory>
#include <mutex>

#include "TableRowSource.h"
#include "QnMutex.h"

namespace qn::store {

class StoreContext;

class ContentsSource : public TableRowSource {
 public:
  ContentsSource(std::shared_ptr<StoreContext> store, int64_t folderId);

  HRESULT LoadRows(const std::vector<ULONG>& tags, std::vector<TableRow>* rows) override;
  HRESULT LoadRows(const std::vector<ULONG>& tags, const std::vector<ULONG>& presenceTags,
                   std::vector<TableRow>* rows) override;
  HRESULT FetchRows(const std::vector<int64_t>& keys, const std::vector<ULONG>& tags,
                    std::vector<TableRow>* rows) override;
  std::vector<ULONG> AvailableColumns() override;
  std::u16string LastErrorText() override;

  const std::shared_ptr<StoreContext>& Store() const { return m_store; }
  int64_t FolderId() const { return m_folderId; }

 private:
  HRESULT Read(const std::vector<ULONG>& tags, const std::vector<int64_t>* keys, const std::vector<ULONG>* presenceTags,
               std::vector<TableRow>* rows);

  std::shared_ptr<StoreContext> m_store;
  int64_t m_folderId;
  qn::Mutex m_mutex;
  std::u16string m_lastError QN_GUARDED_BY(m_mutex);
};

}  // namespace qn::store
