// A cookie of the process's global interface table, revoked when it goes.
#pragma once

#include <utility>

#include "CComPtr.h"
#include "Com.h"

// The process's global interface table (one per process, kept by the COM runtime).
HRESULT AtlGetGITPtr(IGlobalInterfaceTable** ppGIT) noexcept;

// Holds the registration of one interface pointer in the global interface
// table, so that any thread can fetch the pointer (CopyTo). The table holds
// the reference; the destructor revokes the cookie, which releases it.
template <class T>
class CComGITPtr {
 public:
  CComGITPtr() noexcept = default;
  explicit CComGITPtr(DWORD dwCookie) noexcept : m_dwCookie(dwCookie) {}
  CComGITPtr(const CComGITPtr&) = delete;
  CComGITPtr& operator=(const CComGITPtr&) = delete;
  CComGITPtr(CComGITPtr&& other) noexcept : m_dwCookie(other.Detach()) {}
  CComGITPtr& operator=(CComGITPtr&& other) noexcept {
    if (this != &other) {
      Revoke();
      m_dwCookie = other.Detach();
    }
    return *this;
  }
  ~CComGITPtr() { Revoke(); }

  // Registers p under the IID of T, revoking an earlier registration first.
  HRESULT Attach(T* p) noexcept {
    HRESULT hr = Revoke();
    if (FAILED(hr)) return hr;
    CComPtr<IGlobalInterfaceTable> git;
    hr = AtlGetGITPtr(&git);
    if (FAILED(hr)) return hr;
    DWORD cookie = 0;
    hr = git->RegisterInterfaceInGlobal(p, uuidof<T>(), &cookie);
    if (SUCCEEDED(hr)) m_dwCookie = cookie;
    return hr;
  }

  // Takes over a cookie registered elsewhere.
  HRESULT Attach(DWORD dwCookie) noexcept {
    HRESULT hr = Revoke();
    if (SUCCEEDED(hr)) m_dwCookie = dwCookie;
    return hr;
  }

  // Hands the cookie over without revoking it.
  DWORD Detach() noexcept { return std::exchange(m_dwCookie, 0u); }

  HRESULT Revoke() noexcept {
    if (m_dwCookie == 0) return S_OK;
    CComPtr<IGlobalInterfaceTable> git;
    HRESULT hr = AtlGetGITPtr(&git);
    if (FAILED(hr)) return hr;
    hr = git->RevokeInterfaceFromGlobal(m_dwCookie);
    m_dwCookie = 0;
    return hr;
  }

  // A new reference to the registered pointer, valid on the calling thread.
  HRESULT CopyTo(T** pp) const noexcept {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (m_dwCookie == 0) return E_INVALIDARG;
    CComPtr<IGlobalInterfaceTable> git;
    HRESULT hr = AtlGetGITPtr(&git);
    if (FAILED(hr)) return hr;
    return git->GetInterfaceFromGlobal(m_dwCookie, uuidof<T>(), reinterpret_cast<void**>(pp));
  }

  DWORD GetCookie() const noexcept { return m_dwCookie; }
  operator DWORD() const noexcept { return m_dwCookie; }

 private:
  DWORD m_dwCookie = 0;
};
