// The MAPI heap: blocks from MAPIAllocateBuffer carry a list of the blocks
// linked to them with MAPIAllocateMore, so one MAPIFreeBuffer frees all.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "MapiX.h"

namespace {

// Two different marks tell a root from a linked block: only a root may be extended or freed by a
// caller.
constexpr uint64_t kRootMagic = 0x51504D4150495231ull;  // "QPMAPIR1"
constexpr uint64_t kMoreMagic = 0x51504D4150494D31ull;  // "QPMAPIM1"

// Sits directly before the memory handed out. With 8-byte pointers the fields take 24 bytes, and
// alignas rounds the header up to 32, so the data keeps the block's 16-byte alignment.
struct alignas(16) BlockHeader {
  uint64_t magic;
  std::atomic<BlockHeader*> more;  // root: the first linked block
  BlockHeader* next;               // linked block: the next one of the same root
};
static_assert(sizeof(BlockHeader) % 16 == 0);

BlockHeader* HeaderOf(void* p) { return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - sizeof(BlockHeader)); }
void* DataOf(BlockHeader* h) { return reinterpret_cast<char*>(h) + sizeof(BlockHeader); }

BlockHeader* NewBlock(ULONG cbSize, uint64_t magic) {
  // A request for 0 bytes still gets one, so the pointer handed out lies inside the block.
  void* raw = std::malloc(sizeof(BlockHeader) + (cbSize ? cbSize : 1));
  if (!raw) return nullptr;
  auto* h = ::new (raw) BlockHeader{magic, {nullptr}, nullptr};
  return h;
}

void DeleteBlock(BlockHeader* h) {
  h->magic = 0;
  h->~BlockHeader();
  std::free(h);
}

}  // namespace

SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer) {
  if (!lppBuffer) return MAPI_E_INVALID_PARAMETER;
  *lppBuffer = nullptr;
  BlockHeader* h = NewBlock(cbSize, kRootMagic);
  if (!h) return MAPI_E_NOT_ENOUGH_MEMORY;
  *lppBuffer = DataOf(h);
  return S_OK;
}

SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) {
  if (!lppBuffer) return MAPI_E_INVALID_PARAMETER;
  *lppBuffer = nullptr;
  // lpObject must be a root. Linked blocks are refused, which keeps the list flat: everything
  // hangs on the one root.
  if (!lpObject || HeaderOf(lpObject)->magic != kRootMagic) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* root = HeaderOf(lpObject);
  BlockHeader* h = NewBlock(cbSize, kMoreMagic);
  if (!h) return MAPI_E_NOT_ENOUGH_MEMORY;
  // Pushes the block at the front without a lock, so several threads may extend one root. A failed
  // exchange reloads head, and next is then set again. The release order publishes next to the
  // acquire in MAPIFreeBuffer.
  BlockHeader* head = root->more.load(std::memory_order_relaxed);
  do {
    h->next = head;
  } while (!root->more.compare_exchange_weak(head, h, std::memory_order_release, std::memory_order_relaxed));
  *lppBuffer = DataOf(h);
  return S_OK;
}

ULONG MAPIFreeBuffer(LPVOID lpBuffer) {
  if (!lpBuffer) return S_OK;
  BlockHeader* root = HeaderOf(lpBuffer);
  // A linked block is freed with its root, never alone.
  if (root->magic != kRootMagic) return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
  BlockHeader* h = root->more.exchange(nullptr, std::memory_order_acquire);
  while (h) {
    // Read first, because DeleteBlock frees the header that holds it.
    BlockHeader* next = h->next;
    DeleteBlock(h);
    h = next;
  }
  DeleteBlock(root);
  return S_OK;
}

void FreeProws(LPSRowSet lpRows) {
  if (!lpRows) return;
  // Rows go before the set, whose memory holds their pointers. A row without properties is fine,
  // as MAPIFreeBuffer accepts null.
  for (ULONG i = 0; i < lpRows->cRows; ++i) MAPIFreeBuffer(lpRows->aRow[i].lpProps);
  MAPIFreeBuffer(lpRows);
}

// Returns the first match as a pointer into the caller's array, or null. A tag of type
// PT_UNSPECIFIED matches by id whatever the value's type; any other tag must match in full.
LPSPropValue PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag) {
  if (!lpPropArray) return nullptr;
  for (ULONG i = 0; i < cValues; ++i) {
    ULONG tag = lpPropArray[i].ulPropTag;
    if (tag == ulPropTag || (PROP_TYPE(ulPropTag) == PT_UNSPECIFIED && PROP_ID(tag) == PROP_ID(ulPropTag)))
      return &lpPropArray[i];
  }
  return nullptr;
}
