// An event: manual or auto reset.
#pragma once

#include "KernelObject.h"

namespace qn {

class EventObject : public KernelObject {
 public:
  EventObject(bool manualReset, bool initialState) : m_manualReset(manualReset), m_signaled(initialState) {}

  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override QN_REQUIRES(WaitDispatcher::Mutex()) { return m_signaled; }
  // An auto-reset event loses its signal once consumed; a manual-reset one stays signaled until
  // Reset.
  void Consume() override QN_REQUIRES(WaitDispatcher::Mutex()) {
    if (!m_manualReset) m_signaled = false;
  }

  void Set();
  void Reset();

 private:
  const bool m_manualReset;
  // Guarded by the dispatcher's mutex, not one of its own, so a check and the Consume after it fit
  // under one lock.
  bool m_signaled QN_GUARDED_BY(WaitDispatcher::Mutex());
};

}  // namespace qn
