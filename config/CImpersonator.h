// The calling thread acts as a domain account while the object lives: the
// account is logged on as a service would be, and the thread reverts to
// itself when the object goes.
#pragma once

#include <string>

#include "Win32Types.h"

class CSettingsHolder;

class CImpersonator {
 public:
  // The configured service account (sAMAccount and Password of the holder's
  // settings) in its domain (SAMDomain; the computer's domain when that is
  // empty); E_UNEXPECTED when the holder has none.
  explicit CImpersonator(const CSettingsHolder& holder);
  CImpersonator(const std::u16string& userName, const std::u16string& password);
  CImpersonator(const std::u16string& domain, const std::u16string& userName, const std::u16string& password);
  ~CImpersonator();
  CImpersonator(const CImpersonator&) = delete;
  CImpersonator& operator=(const CImpersonator&) = delete;

 private:
  // Raises HRESULT_FROM_WIN32 of the failing call's code, with no
  // impersonation in force.
  void Impersonate(const std::u16string& domain, const std::u16string& userName, const std::u16string& password);

  HANDLE m_token = nullptr;
};
