// BSTR allocation. The block is [uint32 byte count][text][NUL NUL]; the BSTR
// points at the text. Blocks come from the C heap so any module may free them.
#include <cstdlib>
#include <cstring>

#include "OleAuto.h"

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
// Room for the byte count, the text, and a whole OLECHAR terminator even when
// the byte count is odd.
constexpr uint64_t kMaxBytes = 0x7FFFFFFFu - kPrefix - 2 * sizeof(OLECHAR);

uint32_t* Header(BSTR bstr) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(bstr) - kPrefix); }

// Allocates a BSTR of `bytes` bytes copied from `src` (zeroed when src is null).
BSTR Allocate(const void* src, uint64_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  const size_t total = kPrefix + static_cast<size_t>(bytes) + 2 * sizeof(OLECHAR);
  char* block = static_cast<char*>(std::malloc(total));
  if (block == nullptr) return nullptr;
  const uint32_t count = static_cast<uint32_t>(bytes);
  std::memcpy(block, &count, kPrefix);
  char* text = block + kPrefix;
  if (src != nullptr)
    std::memcpy(text, src, static_cast<size_t>(bytes));
  else
    std::memset(text, 0, static_cast<size_t>(bytes));
  std::memset(text + bytes, 0, 2 * sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(text);
}

size_t Length(const OLECHAR* psz) {
  size_t n = 0;
  while (psz[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  return Allocate(psz, uint64_t{Length(psz)} * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) { return Allocate(strIn, uint64_t{ui} * sizeof(OLECHAR)); }

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return Allocate(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (pbstr == nullptr) return FALSE;
  // A fresh block first: psz may point into the old string.
  BSTR fresh = SysAllocStringLen(psz, len);
  if (fresh == nullptr) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (pbstr == nullptr) return FALSE;
  const size_t n = psz == nullptr ? 0 : Length(psz);
  if (n > kMaxBytes / sizeof(OLECHAR)) return FALSE;
  return SysReAllocStringLen(pbstr, psz == nullptr ? u"" : psz, static_cast<UINT>(n));
}

void SysFreeString(BSTR bstrString) {
  if (bstrString != nullptr) std::free(Header(bstrString));
}

UINT SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0 : *Header(bstr); }

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }
