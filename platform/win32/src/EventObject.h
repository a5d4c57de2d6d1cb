// An event: manual or auto reset.
#pragma once

#include "KernelObject.h"

namespace qn {

class EventObject : public KernelObject {
 public:
  EventObject(bool manualReset, bool initialState) : manualReset_(manualReset), signaled_(initialState) {}

  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override { return signaled_; }
  void Consume() override {
    if (!manualReset_) signaled_ = false;
  }

  void Set();
  void Reset();

 private:
  const bool manualReset_;
  bool signaled_;  // guarded by WaitDispatcher::Mutex()
};

}  // namespace qn
