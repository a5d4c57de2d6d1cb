// One recorded transaction as the processor tests compare it: its last title,
// text and status (-1 when no status was put) and the properties the engine
// sets on it.
#pragma once

#include <string>

#include "CRecordingTransaction.h"

struct RecordedStep {
  std::u16string title;
  LONG status = -1;
  std::u16string mailbox;
  double saving = -1;  // -1: never set
  LONG hr = 0;
  std::u16string text;

  static RecordedStep Of(const CRecordingTransaction& transaction) {
    RecordedStep step;
    for (const auto& done : transaction.m_steps) {
      if (done.starts_with(u"Title=")) step.title = done.substr(6);
      if (done.starts_with(u"Text=")) step.text = done.substr(5);
      if (done.starts_with(u"Status=")) step.status = done.back() - u'0';
    }
    auto p = transaction.m_properties.find(u"Mailbox");
    if (p != transaction.m_properties.end() && p->second.vt == VT_BSTR && p->second.bstrVal)
      step.mailbox.assign(p->second.bstrVal, ::SysStringLen(p->second.bstrVal));
    p = transaction.m_properties.find(u"Saving");
    if (p != transaction.m_properties.end()) step.saving = p->second.dblVal;
    p = transaction.m_properties.find(u"HRESULT");
    if (p != transaction.m_properties.end()) step.hr = p->second.lVal;
    return step;
  }
};
