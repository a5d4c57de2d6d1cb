// What the directory keeps of a password: a random salt, an iteration count
// and PBKDF2-HMAC-SHA256 of the password's UTF-8 under them. The password
// itself is never kept.
#pragma once

#include <string_view>
#include <vector>

#include "Win32Types.h"

namespace qn {

class PasswordVerifier {
 public:
  static constexpr int kIterations = 310000;

  PasswordVerifier(std::vector<BYTE> salt, int iterations, std::vector<BYTE> hash);
  // A verifier of password with a fresh salt.
  static PasswordVerifier Make(std::u16string_view password);

  // Compares in constant time.
  bool Matches(std::u16string_view password) const;

  const std::vector<BYTE>& Salt() const { return m_salt; }
  int Iterations() const { return m_iterations; }
  const std::vector<BYTE>& Hash() const { return m_hash; }

 private:
  static std::vector<BYTE> Derive(std::u16string_view password, const std::vector<BYTE>& salt, int iterations);

  std::vector<BYTE> m_salt;
  int m_iterations;
  std::vector<BYTE> m_hash;
};

}  // namespace qn
