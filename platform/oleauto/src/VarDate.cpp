// DATE as text, always in the en-US short form "M/D/YYYY h:mm:ss AM".
#include <cstdio>
#include <string>

#include "DateParts.h"
#include "LocalDateText.h"
#include "OleAuto.h"
#include "TimeApi.h"

using qn::oleaut::DateMoment;

namespace {

std::u16string Widen(const char* s) {
  std::u16string out;
  while (*s) out.push_back(static_cast<char16_t>(*s++));
  return out;
}

std::u16string DateText(int64_t day) {
  const auto c = qn::oleaut::CivilFromDay(day);
  char buf[32];
  // The year is padded to four digits: year 100 prints as 0100, which VarDateFromStr reads back as
  // 100.
  std::snprintf(buf, sizeof buf, "%u/%u/%04lld", c.month, c.day, static_cast<long long>(c.year));
  return Widen(buf);
}

std::u16string TimeText(int32_t second) {
  const int hour = second / 3600;
  // Hours 0 and 12 both show as 12. Second 47105 gives hour 13 and prints as 1:05:05 PM; second 0
  // prints as 12:00:00 AM.
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", hour12, second / 60 % 60, second % 60, hour < 12 ? "AM" : "PM");
  return Widen(buf);
}

// A small cursor over the text for VarDateFromStr.
class Scanner {
 public:
  explicit Scanner(std::u16string_view text) : m_text(text) {}

  void SkipSpaces() {
    while (m_pos < m_text.size() && (m_text[m_pos] == u' ' || m_text[m_pos] == u'\t')) ++m_pos;
  }
  bool AtEnd() const { return m_pos == m_text.size(); }
  bool Peek(char16_t c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
  bool Take(char16_t c) {
    if (!Peek(c)) return false;
    ++m_pos;
    return true;
  }
  // 1..maxDigits decimal digits.
  bool Number(unsigned maxDigits, unsigned* value) {
    // Stops after maxDigits and then fails if another digit follows, so "123/" is refused with a
    // limit of 2 instead of being split. The position has moved even on failure; VarDateFromStr
    // gives up on the text at that point.
    unsigned n = 0, v = 0;
    while (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9' && n < maxDigits) {
      v = v * 10 + (m_text[m_pos++] - u'0');
      ++n;
    }
    if (n == 0 || (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9')) return false;
    *value = v;
    return true;
  }
  // "AM" or "PM" in any case; 0 for neither, 1 for AM, 2 for PM.
  int Meridiem() {
    if (m_pos + 2 > m_text.size() || (m_text[m_pos + 1] != u'M' && m_text[m_pos + 1] != u'm')) return 0;
    const char16_t c = m_text[m_pos];
    const int which = (c == u'A' || c == u'a') ? 1 : (c == u'P' || c == u'p') ? 2 : 0;
    // Nothing is consumed unless both letters match, so other text is left to fail the final AtEnd
    // check.
    if (which != 0) m_pos += 2;
    return which;
  }
  // True when a date ("M/") starts here rather than a time ("h:").
  bool DateAhead() const {
    // Looks ahead on a copy of the position: "12/5/2024" stops at a slash and is a date, "12:30"
    // stops at a colon and is not.
    size_t p = m_pos;
    while (p < m_text.size() && m_text[p] >= u'0' && m_text[p] <= u'9') ++p;
    return p < m_text.size() && m_text[p] == u'/';
  }

 private:
  std::u16string_view m_text;
  size_t m_pos = 0;
};

}  // namespace

HRESULT VarBstrFromDate(DATE dateIn, LCID /*lcid*/, ULONG dwFlags, BSTR* pbstrOut) {
  if (pbstrOut == nullptr) return E_INVALIDARG;
  *pbstrOut = nullptr;
  DateMoment m;
  if (!qn::oleaut::DateToMoment(dateIn, &m)) return E_INVALIDARG;
  // Day 0 means a time alone and midnight means a date alone. Day 0 at midnight would print
  // nothing, so it shows as "12:00:00 AM".
  bool withDate = m.day != 0;
  bool withTime = m.second != 0 || m.day == 0;
  if (dwFlags & VAR_DATEVALUEONLY) {
    withDate = true;
    withTime = false;
  } else if (dwFlags & VAR_TIMEVALUEONLY) {
    withDate = false;
    withTime = true;
  }
  std::u16string text;
  if (withDate) text = DateText(m.day);
  if (withDate && withTime) text += u' ';
  if (withTime) text += TimeText(m.second);
  *pbstrOut = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pbstrOut == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT qn::VarBstrFromUtcDate(DATE utc, BSTR* pbstrOut) {
  if (pbstrOut == nullptr) return E_INVALIDARG;
  *pbstrOut = nullptr;
  SYSTEMTIME utcTime{};
  SYSTEMTIME localTime{};
  TIME_ZONE_INFORMATION zone{};
  DATE local = 0;
  // The zone conversion works on SYSTEMTIME, so the DATE is unpacked, shifted to local time and
  // packed again before it is formatted.
  if (!VariantTimeToSystemTime(utc, &utcTime)) return E_INVALIDARG;
  if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return E_FAIL;
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utcTime, &localTime) || !SystemTimeToVariantTime(&localTime, &local))
    return E_INVALIDARG;
  return VarBstrFromDate(local, LANG_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, pbstrOut);
}

HRESULT VarDateFromStr(LPCOLESTR strIn, LCID /*lcid*/, ULONG dwFlags, DATE* pdateOut) {
  if (strIn == nullptr || pdateOut == nullptr) return E_INVALIDARG;
  std::u16string_view text(strIn);
  Scanner in(text);
  in.SkipSpaces();
  DateMoment m;
  bool any = false;
  // Date and time are each optional, but one must be present: an empty or blank text leaves any
  // false and ends as DISP_E_TYPEMISMATCH.
  if (in.DateAhead()) {
    unsigned month = 0, day = 0, year = 0;
    if (!in.Number(2, &month) || !in.Take(u'/') || !in.Number(2, &day) || !in.Take(u'/') || !in.Number(4, &year))
      return DISP_E_TYPEMISMATCH;
    // Two-digit years would need a century window; only full years are read.
    if (year < 100 || month < 1 || month > 12 || day < 1 || day > qn::calendar::DaysInMonth(year, month))
      return DISP_E_TYPEMISMATCH;
    m.day = qn::oleaut::DayFromCivil(year, month, day);
    any = true;
    in.SkipSpaces();
  }
  if (!in.AtEnd()) {
    unsigned hour = 0, minute = 0, second = 0;
    if (!in.Number(2, &hour) || !in.Take(u':') || !in.Number(2, &minute)) return DISP_E_TYPEMISMATCH;
    // Seconds are optional and stay 0, but a colon after the minutes must be followed by them.
    if (in.Take(u':') && !in.Number(2, &second)) return DISP_E_TYPEMISMATCH;
    in.SkipSpaces();
    const int meridiem = in.Meridiem();
    if (meridiem != 0) {
      if (hour < 1 || hour > 12) return DISP_E_TYPEMISMATCH;
      // The remainder turns 12 into 0 before PM adds 12: 12:30 AM is hour 0, 12:30 PM is hour 12,
      // 1:30 PM is hour 13.
      hour = hour % 12 + (meridiem == 2 ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;
    m.second = static_cast<int32_t>(hour * 3600 + minute * 60 + second);
    any = true;
    in.SkipSpaces();
  }
  if (!any || !in.AtEnd()) return DISP_E_TYPEMISMATCH;
  // The flags drop a part only after the whole text has been validated, so a bad time fails even
  // when just the date is wanted.
  if (dwFlags & VAR_DATEVALUEONLY) m.second = 0;
  if (dwFlags & VAR_TIMEVALUEONLY) m.day = 0;
  *pdateOut = qn::oleaut::MomentToDate(m);
  return S_OK;
}
