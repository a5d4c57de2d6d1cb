/*
 * Checks the ownership rules of the MAPI heap and the counting of MAPI initialisation. Blocks
 * linked to a root go with it, and freeing a row set also frees the property array of each row.
 * The tests share no state except that the last must balance its own initialisations.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Mapi.h"

TEST(MapiHeap, LinkedBlocksAreFreedWithTheirRoot) {
  void* root = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(64, &root), S_OK);
  void* more[3] = {};
  for (auto& p : more) {
    ASSERT_EQ(MAPIAllocateMore(100, root, &p), S_OK);
    // Writes the full 100 bytes, so a block that is too short shows in the sanitizer build.
    std::memset(p, 0xAB, 100);
  }
  // A linked block is not a root: it can neither carry blocks nor be freed alone.
  void* nested = nullptr;
  EXPECT_EQ(MAPIAllocateMore(8, more[0], &nested), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(nested, nullptr);
  EXPECT_EQ(MAPIFreeBuffer(more[1]), static_cast<ULONG>(MAPI_E_INVALID_PARAMETER));
  EXPECT_EQ(MAPIFreeBuffer(root), 0u);  // the sanitizer build proves nothing leaks
  EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
}

TEST(MapiHeap, FreeProwsFreesEveryRow) {
  void* buffer = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(2)), &buffer), S_OK);
  auto* rows = static_cast<SRowSet*>(buffer);
  rows->cRows = 2;
  for (ULONG i = 0; i < 2; ++i) {
    void* props = nullptr;
    // Each row's properties are a root block of their own, not linked to the row set, because
    // FreeProws frees them one by one.
    ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), &props), S_OK);
    rows->aRow[i].cValues = 1;
    rows->aRow[i].lpProps = static_cast<LPSPropValue>(props);
    rows->aRow[i].lpProps[0].ulPropTag = PR_MESSAGE_SIZE;
  }
  // PT_UNSPECIFIED matches by id alone, and 0x0E08 is the id of PR_MESSAGE_SIZE.
  EXPECT_EQ(PpropFindProp(rows->aRow[0].lpProps, 1, PROP_TAG(PT_UNSPECIFIED, 0x0E08)), rows->aRow[0].lpProps);
  EXPECT_EQ(PpropFindProp(rows->aRow[0].lpProps, 1, PR_SUBJECT_W), nullptr);
  FreeProws(rows);
  FreeProws(nullptr);
}

TEST(MapiInit, CountsInitialisations) {
  MAPIINIT_0 init{MAPI_INIT_VERSION, MAPI_NO_COINIT};
  EXPECT_EQ(MAPIInitialize(&init), S_OK);
  EXPECT_EQ(MAPIInitialize(nullptr), S_OK);
  MAPIINIT_0 badVersion{7, 0};
  EXPECT_EQ(MAPIInitialize(&badVersion), MAPI_E_VERSION);
  MAPIUninitialize();
  MAPIUninitialize();
  MAPIUninitialize();  // one too many is harmless
}
