// An owned kernel handle (event, thread, ...), closed when the owner goes.
#pragma once

#include <utility>

#include "HandleTable.h"

class CHandle {
 public:
  CHandle() noexcept = default;
  explicit CHandle(HANDLE h) noexcept : m_h(h) {}
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  CHandle(CHandle&& other) noexcept : m_h(other.Detach()) {}
  CHandle& operator=(CHandle&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  ~CHandle() { Close(); }

  operator HANDLE() const noexcept { return m_h; }
  explicit operator bool() const noexcept { return m_h != nullptr; }

  // Takes over h, closing what was held.
  void Attach(HANDLE h) noexcept {
    Close();
    m_h = h;
  }
  HANDLE Detach() noexcept { return std::exchange(m_h, nullptr); }
  void Close() noexcept {
    if (m_h) CloseHandle(std::exchange(m_h, nullptr));
  }

 private:
  HANDLE m_h = nullptr;
};
