// SAFEARRAY: a descriptor with its bounds and one zero-initialised data block.
// The descriptor keeps the bounds in Windows' order (rgsabound[0] is the last
// dimension, the slowest-varying one, which is why SafeArrayRedim resizes it in
// place). Owned elements are known from fFeatures.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "OleAuto.h"
#include "Unknwn.h"

namespace {

// Elements under these flags hold something that must be freed or released, so they are copied and
// dropped one by one. An array with none of these bits set is plain bytes and goes through memcpy.
constexpr USHORT kOwnedFeatures = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
constexpr ULONG kMaxLocks = 0xFFFF;

struct ElementKind {
  ULONG size = 0;
  USHORT features = 0;
};

// Element size and ownership features per element type; size 0 for types an
// array cannot hold.
ElementKind KindOf(VARTYPE vt) {
  switch (vt) {
    case VT_UI1:
    case VT_I1:
      return {1, 0};
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return {2, 0};
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return {4, 0};
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
      return {8, 0};
    case VT_BSTR:
      return {sizeof(BSTR), FADF_BSTR};
    case VT_UNKNOWN:
      return {sizeof(IUnknown*), FADF_UNKNOWN};
    case VT_DISPATCH:
      return {sizeof(IDispatch*), FADF_DISPATCH};
    case VT_VARIANT:
      return {sizeof(VARIANT), FADF_VARIANT};
    // VT_CY and VT_DECIMAL also land here; the size 0 makes SafeArrayCreate answer null for them.
    default:
      return {};
  }
}

size_t DescriptorSize(UINT cDims) { return offsetof(SAFEARRAY, rgsabound) + size_t{cDims} * sizeof(SAFEARRAYBOUND); }

// Number of elements, or false when the product does not fit.
bool CountElements(const SAFEARRAY* psa, size_t* count) {
  // The limit is tested after each factor: n is then below 2^32 and so is the next cElements, so
  // the 64-bit product cannot wrap. 65536 by 65536 gives 2^32 and fails; a dimension of 0 elements
  // gives a count of 0, which succeeds.
  uint64_t n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    n *= psa->rgsabound[i].cElements;
    if (n > 0xFFFFFFFFu) return false;
  }
  *count = static_cast<size_t>(n);
  return true;
}

size_t CountElements(const SAFEARRAY* psa) {
  size_t n = 0;
  CountElements(psa, &n);
  return n;
}

// A descriptor with the given bounds (already in descriptor order) and a
// zeroed data block. Null on bad sizes or lack of memory.
SAFEARRAY* Allocate(UINT cDims, const SAFEARRAYBOUND* bounds, ULONG cbElements, USHORT features) {
  if (cDims == 0 || cDims > 0xFFFF || cbElements == 0) return nullptr;
  auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, DescriptorSize(cDims)));
  if (psa == nullptr) return nullptr;
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = features;
  psa->cbElements = cbElements;
  std::memcpy(psa->rgsabound, bounds, cDims * sizeof(SAFEARRAYBOUND));
  size_t count = 0;
  // The data block stays below 2 GiB. With 8-byte elements, 268435455 of them take 2147483640
  // bytes and pass; one more makes 2147483648 and fails.
  if (!CountElements(psa, &count) || uint64_t{count} * cbElements > 0x7FFFFFFFu) {
    std::free(psa);
    return nullptr;
  }
  // Never a null data pointer, even for an empty array.
  psa->pvData = std::calloc(count == 0 ? 1 : count, cbElements);
  if (psa->pvData == nullptr) {
    std::free(psa);
    return nullptr;
  }
  return psa;
}

void* ElementAt(SAFEARRAY* psa, size_t index) { return static_cast<char*>(psa->pvData) + index * psa->cbElements; }

// Releases what the elements [first, last) own and zeroes them.
void ReleaseElements(SAFEARRAY* psa, size_t first, size_t last) {
  // Plain elements are left untouched, not zeroed.
  if ((psa->fFeatures & kOwnedFeatures) == 0) return;
  for (size_t i = first; i < last; ++i) {
    void* cell = ElementAt(psa, i);
    if (psa->fFeatures & FADF_BSTR) {
      SysFreeString(*static_cast<BSTR*>(cell));
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      if (IUnknown* p = *static_cast<IUnknown**>(cell)) p->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(static_cast<VARIANT*>(cell));
    }
  }
  // Zeroed cells read as a null BSTR, a null pointer or VT_EMPTY, so releasing them again does
  // nothing. SafeArrayRedim depends on this when realloc fails after the release, since the old
  // bounds still cover these cells.
  std::memset(ElementAt(psa, first), 0, (last - first) * psa->cbElements);
}

// Copies one element from an array cell (or a caller's value) into an
// uninitialised destination cell of the same kind.
HRESULT CopyElement(USHORT features, ULONG size, const void* from, void* to) {
  if (features & FADF_BSTR) {
    BSTR src = *static_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    // A null BSTR stays null instead of becoming an allocated empty string. Copying by byte length
    // keeps embedded zeros and odd byte counts.
    if (src != nullptr) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src), SysStringByteLen(src));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(to) = copy;
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* p = *static_cast<IUnknown* const*>(from);
    if (p != nullptr) p->AddRef();
    *static_cast<IUnknown**>(to) = p;
  } else if (features & FADF_VARIANT) {
    auto* dst = static_cast<VARIANT*>(to);
    // VariantCopy clears what its destination holds, so garbage in the cell would be taken for a
    // value to free.
    VariantInit(dst);
    return VariantCopy(dst, static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, size);
  }
  return S_OK;
}

// The element index of rgIndices (rgIndices[0] is dimension 1, the fastest).
HRESULT CellIndex(const SAFEARRAY* psa, const LONG* rgIndices, size_t* index) {
  // The stride is the number of elements that one step of the current dimension skips. With
  // dimension 1 of 3 elements from 0 and dimension 2 of 4 elements from 1, the indices {2, 3} give
  // 2 * 1 + (3 - 1) * 3 = 8.
  size_t cell = 0;
  size_t stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
    // In 64 bits, because an index minus a very low bound can exceed a LONG.
    const int64_t offset = int64_t{rgIndices[d]} - b.lLbound;
    if (offset < 0 || offset >= int64_t{b.cElements}) return DISP_E_BADINDEX;
    cell += static_cast<size_t>(offset) * stride;
    stride *= b.cElements;
  }
  *index = cell;
  return S_OK;
}

// Holds the array lock for one element access.
class ScopedArrayLock {
 public:
  explicit ScopedArrayLock(SAFEARRAY* psa) : m_psa(psa), m_hr(SafeArrayLock(psa)) {}
  ~ScopedArrayLock() {
    // Unlocking after a failed lock would take away a lock that someone else holds.
    if (SUCCEEDED(m_hr)) SafeArrayUnlock(m_psa);
  }
  ScopedArrayLock(const ScopedArrayLock&) = delete;
  ScopedArrayLock& operator=(const ScopedArrayLock&) = delete;
  HRESULT Result() const { return m_hr; }

 private:
  SAFEARRAY* m_psa;
  HRESULT m_hr;
};

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  const ElementKind kind = KindOf(vt);
  if (kind.size == 0 || rgsabound == nullptr || cDims == 0 || cDims > 0xFFFF) return nullptr;
  // Callers list dimension 1 first; the descriptor keeps it last.
  SAFEARRAYBOUND stack[8];
  SAFEARRAYBOUND* reversed = stack;
  void* heap = nullptr;
  if (cDims > 8) {
    heap = std::malloc(cDims * sizeof(SAFEARRAYBOUND));
    if (heap == nullptr) return nullptr;
    reversed = static_cast<SAFEARRAYBOUND*>(heap);
  }
  for (UINT i = 0; i < cDims; ++i) reversed[cDims - 1 - i] = rgsabound[i];
  SAFEARRAY* psa = Allocate(cDims, reversed, kind.size, kind.features);
  std::free(heap);
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  // A locked array is left whole and still belongs to the caller, who can try again after
  // unlocking. cLocks is a plain field, so its readers and writers go through atomic_ref.
  if (std::atomic_ref<ULONG>(psa->cLocks).load() > 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(psa, 0, CountElements(psa));
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(psa->cLocks);
  if (locks.fetch_add(1) >= kMaxLocks) {
    locks.fetch_sub(1);
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(psa->cLocks);
  ULONG current = locks.load();
  // A failed exchange reloads current, so the zero test runs again on the fresh count and the
  // count cannot drop below 0.
  do {
    if (current == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(current, current - 1));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  // The lock stays with the caller on success and is given back through SafeArrayUnaccessData.
  // Until then SafeArrayDestroy and SafeArrayRedim refuse the array, which keeps the returned
  // pointer valid.
  HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cbElements; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive: 5 elements from 0 give 4, and an empty dimension from 0 gives
  // -1.
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(int64_t{b.lLbound} + int64_t{b.cElements} - 1);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (psa == nullptr || rgIndices == nullptr || pv == nullptr) return E_INVALIDARG;
  size_t index = 0;
  HRESULT hr = CellIndex(psa, rgIndices, &index);
  if (FAILED(hr)) return hr;
  ScopedArrayLock lock(psa);
  if (FAILED(lock.Result())) return lock.Result();
  // The caller owns the copy. What pv held before is overwritten without being released.
  return CopyElement(psa->fFeatures, psa->cbElements, ElementAt(psa, index), pv);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
  // Only a null BSTR or interface pointer may be passed by value as null.
  if (pv == nullptr && (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) == 0) return E_INVALIDARG;
  size_t index = 0;
  HRESULT hr = CellIndex(psa, rgIndices, &index);
  if (FAILED(hr)) return hr;
  ScopedArrayLock lock(psa);
  if (FAILED(lock.Result())) return lock.Result();
  void* cell = ElementAt(psa, index);
  if (psa->fFeatures & FADF_VARIANT) return VariantCopy(static_cast<VARIANT*>(cell), static_cast<VARIANT*>(pv));
  if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
    // These arrive by value: copy the new value before letting go of the old one.
    void* fresh = nullptr;
    // pv is itself the BSTR or interface pointer, and CopyElement wants the address of a cell,
    // hence &pv. A failed copy leaves the cell unchanged.
    hr = CopyElement(psa->fFeatures, psa->cbElements, &pv, &fresh);
    if (FAILED(hr)) return hr;
    ReleaseElements(psa, index, index + 1);
    std::memcpy(cell, &fresh, sizeof(fresh));
    return S_OK;
  }
  std::memcpy(cell, pv, psa->cbElements);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (ppsaOut == nullptr) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (psa == nullptr) return S_OK;
  // The bounds of psa are already in descriptor order, and SafeArrayCreate would reverse them.
  // Only the ownership flags are carried over, so a copy of a FADF_FIXEDSIZE array can be resized.
  SAFEARRAY* copy =
      Allocate(psa->cDims, psa->rgsabound, psa->cbElements, static_cast<USHORT>(psa->fFeatures & kOwnedFeatures));
  if (copy == nullptr) return E_OUTOFMEMORY;
  const size_t count = CountElements(psa);
  if ((psa->fFeatures & kOwnedFeatures) == 0) {
    std::memcpy(copy->pvData, psa->pvData, count * psa->cbElements);
  } else {
    for (size_t i = 0; i < count; ++i) {
      HRESULT hr = CopyElement(psa->fFeatures, psa->cbElements, ElementAt(psa, i), ElementAt(copy, i));
      if (FAILED(hr)) {
        // Cells not reached yet are still zero from calloc, so destroying the half-filled copy
        // releases just what was copied.
        SafeArrayDestroy(copy);
        return hr;
      }
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (psa == nullptr || psaboundNew == nullptr) return E_INVALIDARG;
  if (std::atomic_ref<ULONG>(psa->cLocks).load() > 0 || (psa->fFeatures & FADF_FIXEDSIZE)) return DISP_E_ARRAYISLOCKED;
  const size_t oldCount = CountElements(psa);
  // Bounds of 4 and 3 in descriptor order give inner = 3; resizing the last dimension to 6 makes
  // 18 elements, of which the first 12 keep their index and value.
  size_t inner = 1;  // elements per step of the last dimension
  for (USHORT i = 1; i < psa->cDims; ++i) inner *= psa->rgsabound[i].cElements;
  const uint64_t newCount = uint64_t{inner} * psaboundNew->cElements;
  if (newCount * psa->cbElements > 0x7FFFFFFFu) return E_OUTOFMEMORY;
  // The tail must be released while it still exists, as realloc cuts it off.
  if (newCount < oldCount) ReleaseElements(psa, static_cast<size_t>(newCount), oldCount);
  // At least one element is kept, because realloc to size 0 may free the block and return null.
  const size_t bytes = static_cast<size_t>(newCount == 0 ? 1 : newCount) * psa->cbElements;
  void* data = std::realloc(psa->pvData, bytes);
  if (data == nullptr) return E_OUTOFMEMORY;
  psa->pvData = data;
  // realloc does not clear the grown part, and owned cells must start as null.
  if (newCount > oldCount)
    std::memset(ElementAt(psa, oldCount), 0, static_cast<size_t>(newCount - oldCount) * psa->cbElements);
  // Set last, so that an earlier failure leaves bounds that still match the block. The lower bound
  // may change as well.
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
}
