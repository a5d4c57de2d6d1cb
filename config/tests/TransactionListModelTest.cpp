// The Status tab's rows: found by id and by identity, in the order added,
// whichever rows have gone before.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CTransactionListModel.h"
#include "Atl.h"

namespace {

// A plain object to stand for a transaction's identity.
class CIdentity : public CComObjectRootEx<CComMultiThreadModel>, public IUnknown {
 public:
  BEGIN_COM_MAP(CIdentity)
    COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()
};

CComPtr<IUnknown> NewIdentity() {
  CComObject<CIdentity>* object = nullptr;
  EXPECT_EQ(CComObject<CIdentity>::CreateInstance(&object), S_OK);
  return CComPtr<IUnknown>(object);
}

TEST(TransactionListModel, RowsStayFindableWhicheverGo) {
  // Ids added out of order, as workers report; then rows removed from the
  // front, the middle and the end.
  const std::vector<ULONG> added = {5, 3, 9, 7, 8};
  const struct {
    std::vector<ULONG> removed;
    std::vector<ULONG> left;
  } cases[] = {
      {{5}, {3, 9, 7, 8}}, {{9}, {5, 3, 7, 8}}, {{8, 5}, {3, 9, 7}}, {{3, 7, 42}, {5, 9, 8}}, {{5, 3, 9, 7, 8}, {}},
  };
  for (const auto& c : cases) {
    CTransactionListModel model;
    std::vector<CComPtr<IUnknown>> identities;
    for (ULONG id : added) {
      identities.push_back(NewIdentity());
      model.Append({id, "t", "m", "title", TSComplete, identities.back()});
    }
    model.Append({9, "again", "", "", TSError, nullptr});  // has a row already
    for (ULONG id : c.removed) model.RemoveId(id);
    ASSERT_EQ(model.rowCount(), static_cast<int>(c.left.size()));
    for (int row = 0; row < model.rowCount(); ++row) {
      const ULONG id = c.left[static_cast<size_t>(row)];
      EXPECT_EQ(model.RowId(row), id);
      EXPECT_EQ(model.FindRow(id), row);
      ULONG found = 0;
      const size_t at = static_cast<size_t>(std::find(added.begin(), added.end(), id) - added.begin());
      ASSERT_TRUE(model.FindIdentity(identities[at], found));
      EXPECT_EQ(found, id);
    }
    for (ULONG id : c.removed) {
      EXPECT_EQ(model.FindRow(id), -1) << id;
      const auto at = std::find(added.begin(), added.end(), id);
      if (at == added.end()) continue;
      ULONG found = 0;
      EXPECT_FALSE(model.FindIdentity(identities[static_cast<size_t>(at - added.begin())], found)) << id;
    }
  }
}

}  // namespace
