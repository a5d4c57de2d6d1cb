// The message box of a program without a desktop: written where a person or
// an administrator finds it, and answered at once.
#include <cstdio>
#include <mutex>

#include "EventLog.h"
#include "Immortal.h"
#include "Error.h"
#include "WideString.h"
#include "WinUser.h"
#include "QnMutex.h"

namespace {

struct HookSlot {
  qn::Mutex mutex;
  qn::MessageBoxHook hook QN_GUARDED_BY(mutex);
};

HookSlot& Slot() {
  static qn::Immortal<HookSlot> slot;
  return slot.get();
}

}  // namespace

namespace qn {

void SetMessageBoxHookForTesting(MessageBoxHook hook) {
  HookSlot& slot = Slot();
  qn::MutexScope lock(slot.mutex);
  slot.hook = std::move(hook);
}

}  // namespace qn

int MessageBoxW(HWND /*hWnd*/, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  const std::u16string text = lpText ? lpText : u"";
  const std::u16string caption = lpCaption ? lpCaption : u"Error";
  qn::MessageBoxHook hook;
  {
    HookSlot& slot = Slot();
    qn::MutexScope lock(slot.mutex);
    hook = slot.hook;
  }
  if (hook) return hook(text, caption, uType);
  std::fprintf(stderr, "%s: %s\n", qn::ToUtf8(caption).c_str(), qn::ToUtf8(text).c_str());
  try {
    qn::WriteEventLog(qn::kSystemLog,
                      {{}, u"Application Popup", EVENTLOG_INFORMATION_TYPE, 0, 26, {caption, text}, {}});
  } catch (const qn::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return IDOK;
}
