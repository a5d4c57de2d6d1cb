// An event: manual or auto reset.
#pragma once

#include "KernelObject.h"

namespace qn {

class EventObject : public KernelObject {
 public:
  EventObject(bool manualReset, bool initialState) : m_manualReset(manualReset), m_signaled(initialState) {}

  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override { return m_signaled; }
  void Consume() override {
    if (!m_manualReset) m_signaled = false;
  }

  void Set();
  void Reset();

 private:
  const bool m_manualReset;
  bool m_signaled;  // guarded by WaitDispatcher::Mutex()
};

}  // namespace qn
