// One service handle its user opened, closed when the object goes.
#pragma once

#include <string>
#include <utility>

#include "WinSvc.h"

class CServiceControl {
 public:
  explicit CServiceControl(SC_HANDLE handle = nullptr) : m_handle(handle) {}
  ~CServiceControl();
  CServiceControl(const CServiceControl&) = delete;
  CServiceControl& operator=(const CServiceControl&) = delete;
  CServiceControl(CServiceControl&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

  operator SC_HANDLE() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

  // The service's logon account as its configuration names it (empty when it
  // names none); a failing query raises HRESULT_FROM_WIN32 of its code.
  std::u16string GetServiceAccount() const;

 private:
  SC_HANDLE m_handle;
};
