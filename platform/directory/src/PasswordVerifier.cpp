/*
 * Creates and checks salted password hashes. Make and Matches both go through Derive, so a
 * password is encoded and hashed the same way when it is stored and when it is tried.
 */
#include "PasswordVerifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "DirectoryError.h"
#include "WideString.h"

namespace qn {
namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

}  // namespace

PasswordVerifier::PasswordVerifier(std::vector<BYTE> salt, int iterations, std::vector<BYTE> hash)
    : m_salt(std::move(salt)), m_iterations(iterations), m_hash(std::move(hash)) {}

PasswordVerifier PasswordVerifier::Make(std::u16string_view password) {
  std::vector<BYTE> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    throw DirectoryError(ERROR_GEN_FAILURE, "no random salt for a password verifier");
  // Derive reads the salt, so it has to run before the salt is moved into the result.
  std::vector<BYTE> hash = Derive(password, salt, kIterations);
  return PasswordVerifier(std::move(salt), kIterations, std::move(hash));
}

bool PasswordVerifier::Matches(std::u16string_view password) const {
  // Stored values may be malformed; they match no password. The length check also keeps the
  // comparison below from reading past m_hash.
  if (m_iterations <= 0 || m_salt.empty() || m_hash.size() != kHashBytes) return false;
  // Uses the stored iteration count, not kIterations, so verifiers made with another count still
  // match after the constant changes.
  std::vector<BYTE> candidate = Derive(password, m_salt, m_iterations);
  return CRYPTO_memcmp(candidate.data(), m_hash.data(), kHashBytes) == 0;
}

std::vector<BYTE> PasswordVerifier::Derive(std::u16string_view password, const std::vector<BYTE>& salt,
                                           int iterations) {
  std::string utf8 = ToUtf8(password);
  std::vector<BYTE> hash(kHashBytes);
  int ok = PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.size()), salt.data(), static_cast<int>(salt.size()),
                             iterations, EVP_sha256(), static_cast<int>(hash.size()), hash.data());
  // Wipes the UTF-8 copy before the result is checked, so that it is cleared on the throwing path
  // too.
  OPENSSL_cleanse(utf8.data(), utf8.size());
  if (ok != 1) throw DirectoryError(ERROR_GEN_FAILURE, "a password verifier cannot be computed");
  return hash;
}

}  // namespace qn
