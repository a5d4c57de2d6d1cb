// The owner of a service manager or service handle, which it closes when it
// goes.
#pragma once

#include <utility>

#include "WinSvc.h"

namespace qn {

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle = nullptr) : m_handle(handle) {}
  ~ScHandle() { Reset(); }
  ScHandle(ScHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  ScHandle& operator=(ScHandle&& other) noexcept {
    Reset(std::exchange(other.m_handle, nullptr));
    return *this;
  }
  // Closes the handle held and takes `handle` in its place.
  void Reset(SC_HANDLE handle = nullptr) {
    if (m_handle) CloseServiceHandle(m_handle);
    m_handle = handle;
  }
  SC_HANDLE Get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  SC_HANDLE m_handle;
};

}  // namespace qn
