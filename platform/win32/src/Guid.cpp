/*
 * Turns GUIDs into text and back, and makes random ones. The text is the braced form of 38
 * characters, which GuidToString writes and ParseGuid reads; the COM-style functions wrap these
 * two and add their own null checks and error codes.
 */
#include "Guid.h"

#include <sys/random.h>

#include <cerrno>

namespace qn {

std::u16string GuidToString(REFGUID g) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string s;
  s.reserve(38);
  // Writes the highest digit first and pads with zeros: 0x1F in 4 digits becomes "001F".
  auto put = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s += kHex[(v >> (i * 4)) & 0xF];
  };
  s += u'{';
  put(g.Data1, 8);
  s += u'-';
  put(g.Data2, 4);
  s += u'-';
  put(g.Data3, 4);
  s += u'-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s += u'-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s += u'}';
  return s;
}

bool ParseGuid(std::u16string_view t, GUID& g) {
  // Braces at 0 and 37 and dashes at 9, 14, 19 and 24 leave 32 places for digits. With the size
  // fixed here, the reads below stay in range.
  if (t.size() != 38 || t[0] != u'{' || t[37] != u'}' || t[9] != u'-' || t[14] != u'-' || t[19] != u'-' ||
      t[24] != u'-')
    return false;
  size_t pos = 1;
  bool ok = true;
  // Moves pos past the digits it reads: from 1, eight digits lead to 9, and the ++pos after the
  // call steps over the dash. A bad digit just clears ok.
  auto hex = [&](int digits) {
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
      const char16_t c = t[pos];
      int d;
      if (c >= u'0' && c <= u'9')
        d = c - u'0';
      else if (c >= u'a' && c <= u'f')
        d = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        d = c - u'A' + 10;
      else {
        ok = false;
        d = 0;
      }
      v = (v << 4) | static_cast<uint64_t>(d);
    }
    return v;
  };
  GUID r{};
  r.Data1 = static_cast<uint32_t>(hex(8));
  ++pos;
  r.Data2 = static_cast<uint16_t>(hex(4));
  ++pos;
  r.Data3 = static_cast<uint16_t>(hex(4));
  ++pos;
  r.Data4[0] = static_cast<uint8_t>(hex(2));
  r.Data4[1] = static_cast<uint8_t>(hex(2));
  ++pos;
  for (int i = 2; i < 8; ++i) r.Data4[i] = static_cast<uint8_t>(hex(2));
  if (!ok) return false;
  // Written on success only, so malformed text leaves the caller's GUID as it was.
  g = r;
  return true;
}

}  // namespace qn

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  // 38 characters and the terminator make 39, which is also the count returned.
  if (!lpsz || cchMax < 39) return 0;
  const std::u16string s = qn::GuidToString(rguid);
  s.copy(lpsz, s.size());
  lpsz[s.size()] = 0;
  return static_cast<int>(s.size() + 1);
}

namespace {
HRESULT GuidFromString(LPCOLESTR lpsz, GUID* out, HRESULT malformed) {
  if (!out) return E_INVALIDARG;
  if (!lpsz) {
    *out = GUID_NULL;
    return S_OK;
  }
  size_t n = 0;
  while (lpsz[n] && n < 39) ++n;
  if (!qn::ParseGuid(std::u16string_view(lpsz, n), *out)) return malformed;
  return S_OK;
}
}  // namespace

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) { return GuidFromString(lpsz, pclsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return GuidFromString(lpsz, lpiid, E_INVALIDARG); }

RPC_STATUS UuidCreate(UUID* Uuid) {
  if (!Uuid) return static_cast<RPC_STATUS>(ERROR_INVALID_PARAMETER);
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked, so the loop carries on from where it stopped.
    const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return static_cast<RPC_STATUS>(ERROR_GEN_FAILURE);
    }
    got += static_cast<size_t>(r);
  }
  // Built by shifts, so the result doesn't depend on the machine's byte order: 12 34 56 78 becomes
  // 0x12345678.
  Uuid->Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  Uuid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  // Version 4 (random), RFC 4122 variant.
  Uuid->Data3 = static_cast<uint16_t>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
  // Keeps 6 random bits and sets the top two to 10: 0xFF becomes 0xBF.
  Uuid->Data4[0] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  for (int i = 1; i < 8; ++i) Uuid->Data4[i] = bytes[8 + i];
  return RPC_S_OK;
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  const RPC_STATUS st = UuidCreate(pguid);
  return st == RPC_S_OK ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(st));
}
