/*
 * Checks, measures and compares binary security identifiers and converts them to and from their
 * S-1-... text. The binary form is a revision byte, a count byte, a six-byte big-endian authority
 * and then that many four-byte sub-authorities. The calls that take a binary SID check its first
 * two bytes before they use its length, while qn::SidToText leaves that check to its caller. The
 * two Convert calls wrap the qn functions, report failure through the last error and return memory
 * from LocalAlloc, which the caller has to release.
 */
#include <cstring>
#include <limits>

#include "LastError.h"
#include "Sddl.h"
#include "SecurityBase.h"

namespace {

const BYTE* Bytes(PSID p) { return static_cast<const BYTE*>(p); }

// Looks at the revision and count bytes alone. The caller must supply as many bytes as Length then
// reports.
bool Valid(const BYTE* sid) { return sid != nullptr && sid[0] == SID_REVISION && sid[1] <= SID_MAX_SUB_AUTHORITIES; }

// S-1-5-32-544 has two sub-authorities and so takes 8 + 4 * 2 = 16 bytes.
DWORD Length(const BYTE* sid) { return 8 + 4 * static_cast<DWORD>(sid[1]); }

// One decimal or (with 0x) hexadecimal number of the text form, at most max.
bool ParseNumber(std::u16string_view part, bool allowHex, uint64_t max, uint64_t& value) {
  int base = 10;
  if (allowHex && part.size() > 2 && part[0] == u'0' && (part[1] == u'x' || part[1] == u'X')) {
    base = 16;
    part.remove_prefix(2);
  }
  if (part.empty()) return false;
  value = 0;
  for (char16_t c : part) {
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return false;
    // Tests before multiplying, so value cannot wrap: with max 255 and base 10, 25 followed by 5
    // passes since (255 - 5) / 10 is 25, but 25 followed by 6 fails since 249 / 10 is 24.
    if (value > (max - digit) / base) return false;
    value = value * base + digit;
  }
  return true;
}

std::u16string Decimal(uint64_t v) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  return digits;
}

}  // namespace

BOOL IsValidSid(PSID pSid) { return Valid(Bytes(pSid)) ? TRUE : FALSE; }

DWORD GetLengthSid(PSID pSid) { return Valid(Bytes(pSid)) ? Length(Bytes(pSid)) : 0; }

BOOL EqualSid(PSID pSid1, PSID pSid2) {
  if (!Valid(Bytes(pSid1)) || !Valid(Bytes(pSid2))) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // Clears the error so that a caller can tell two different SIDs from an invalid one, as both
  // return FALSE.
  SetLastError(ERROR_SUCCESS);
  return Length(Bytes(pSid1)) == Length(Bytes(pSid2)) && std::memcmp(pSid1, pSid2, Length(Bytes(pSid1))) == 0 ? TRUE
                                                                                                              : FALSE;
}

namespace qn {

bool SidFromText(std::u16string_view text, std::vector<BYTE>& sid) {
  if (text.size() < 2 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-') return false;
  std::vector<std::u16string_view> parts;
  // Keeps empty parts, which ParseNumber then refuses: S-1--5 gives 1, an empty part and 5.
  for (size_t start = 2;;) {
    size_t dash = text.find(u'-', start);
    parts.push_back(text.substr(start, dash == std::u16string_view::npos ? std::u16string_view::npos : dash - start));
    if (dash == std::u16string_view::npos) break;
    start = dash + 1;
  }
  // Revision, authority, then 1 to 15 sub-authorities.
  if (parts.size() < 3 || parts.size() > 2 + SID_MAX_SUB_AUTHORITIES) return false;
  uint64_t revision, authority;
  if (!ParseNumber(parts[0], false, 255, revision) || revision != SID_REVISION) return false;
  if (!ParseNumber(parts[1], true, 0xFFFFFFFFFFFFull, authority)) return false;
  std::vector<BYTE> out(8 + 4 * (parts.size() - 2));
  out[0] = SID_REVISION;
  out[1] = static_cast<BYTE>(parts.size() - 2);
  // The authority is stored high byte first, so authority 5 leaves 5 in out[7] and zeros before
  // it.
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
  for (size_t i = 2; i < parts.size(); ++i) {
    uint64_t sub;
    if (!ParseNumber(parts[i], false, std::numeric_limits<DWORD>::max(), sub)) return false;
    DWORD value = static_cast<DWORD>(sub);
    std::memcpy(&out[8 + 4 * (i - 2)], &value, 4);
  }
  // sid changes only here, so a refused text leaves it as it was.
  sid = std::move(out);
  return true;
}

std::u16string SidToText(const BYTE* sid) {
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | sid[2 + i];
  std::u16string text = u"S-" + Decimal(sid[0]) + u"-";
  // An authority above 32 bits is written as 0x and twelve digits, which SidFromText reads back.
  if (authority > 0xFFFFFFFFull) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    text += u"0x";
    for (int i = 0; i < 6; ++i) {
      text += kHex[sid[2 + i] >> 4];
      text += kHex[sid[2 + i] & 0xF];
    }
  } else {
    text += Decimal(authority);
  }
  for (BYTE i = 0; i < sid[1]; ++i) {
    DWORD sub;
    std::memcpy(&sub, sid + 8 + 4 * i, 4);
    text += u"-" + Decimal(sub);
  }
  return text;
}

}  // namespace qn

BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
  if (Sid == nullptr || StringSid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Valid(Bytes(Sid))) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  std::u16string text = qn::SidToText(Bytes(Sid));
  auto* buffer = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(char16_t)));
  if (buffer == nullptr) return FALSE;  // LocalAlloc set the error
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  *StringSid = buffer;
  return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid) {
  if (StringSid == nullptr || Sid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> binary;
  if (!qn::SidFromText(StringSid, binary)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  void* buffer = LocalAlloc(LMEM_FIXED, binary.size());
  if (buffer == nullptr) return FALSE;
  std::memcpy(buffer, binary.data(), binary.size());
  *Sid = buffer;
  return TRUE;
}
