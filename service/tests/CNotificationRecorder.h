// An observer of the control for the tests of processing: what the control
// tells it, in order: "on", "off", "complete". Inside each Active
// notification it reads Active back on another thread, as a client's call
// arrives on another RPC thread while the switch is still notifying.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Atl.h"
#include "QnTarvLib.h"

class CNotificationRecorder : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(CNotificationRecorder)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()

  static CComPtr<CComObject<CNotificationRecorder>> Make(ITarvelControl* control);

  STDMETHODIMP put_Active(VARIANT_BOOL value) override;
  STDMETHODIMP put_Complete(VARIANT_BOOL) override { return Record("complete"); }

  std::vector<std::string> Events();
  // Waits until Complete has come `count` times.
  void WaitForCompletes(int count);

 private:
  HRESULT Record(const char* event);

  // Not held: the control holds the recorder until it is unobserved.
  ITarvelControl* m_control = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};
