/*
 * Tests that data protected with CryptProtectData comes back unchanged, and that damaged blobs,
 * wrong entropy, another machine or another user are refused with the expected error. The fixture
 * sets up a scoped machine root, under which the key file is created. Protect and Unprotect wrap
 * the API calls: they build the input blobs over vectors, copy the result through Take and free
 * the API's buffer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DpApi.h"
#include "FormatMessage.h"
#include "ImpersonationScope.h"
#include "LastError.h"
#include "ScopedMachineRoot.h"
#include "ThreadIdentity.h"

namespace {

using Bytes = std::vector<BYTE>;

// Points into bytes without copying, so the vector must outlive the blob and must not be resized
// meanwhile.
DATA_BLOB Blob(Bytes& bytes) { return DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()}; }

// Copies and then frees, which leaves blob.pbData dangling; call it once for each output.
Bytes Take(DATA_BLOB& blob) {
  Bytes bytes(blob.pbData, blob.pbData + blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

Bytes Protect(Bytes plain, const char16_t* description = nullptr, Bytes* entropy = nullptr,
              DWORD flags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN) {
  DATA_BLOB in = Blob(plain), out{}, extra{};
  if (entropy) extra = Blob(*entropy);
  EXPECT_TRUE(CryptProtectData(&in, description, entropy ? &extra : nullptr, nullptr, nullptr, flags, &out));
  return Take(out);
}

// The plain bytes, or the error that refused the blob.
DWORD Unprotect(Bytes blob, Bytes& plain, Bytes* entropy = nullptr, std::u16string* description = nullptr) {
  DATA_BLOB in = Blob(blob), out{}, extra{};
  if (entropy) extra = Blob(*entropy);
  LPWSTR text = nullptr;
  // Clears the error so that a value left by an earlier call cannot pass for this one's.
  SetLastError(0);
  if (!CryptUnprotectData(&in, description ? &text : nullptr, entropy ? &extra : nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
    return GetLastError();
  plain = Take(out);
  if (description) {
    *description = text;
    LocalFree(text);
  }
  return ERROR_SUCCESS;
}

class DataProtectionTest : public ::testing::Test {
 protected:
  qn::test::ScopedMachineRoot m_root{"dpapi"};
};

TEST_F(DataProtectionTest, DataOfEverySizeComesBackWithItsDescription) {
  Bytes megabyte(1 << 20);
  // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats.
  for (size_t i = 0; i < megabyte.size(); ++i) megabyte[i] = static_cast<BYTE>(i * 7);
  for (const Bytes& plain : {Bytes{}, Bytes{'p', 0, 'w', 0, 0, 0}, megabyte}) {
    SCOPED_TRACE(plain.size());
    Bytes entropy = {1, 2, 3};
    const Bytes blob = Protect(plain, u"Password", &entropy);
    // An empty plain text would be found at the start of any blob, so the search is limited to the
    // six-byte sample.
    if (plain.size() == 6) {
      EXPECT_EQ(blob.end(), std::search(blob.begin(), blob.end(), plain.begin(), plain.end()));  // never in clear
    }
    Bytes back;
    std::u16string description;
    ASSERT_EQ(ERROR_SUCCESS, Unprotect(blob, back, &entropy, &description));
    EXPECT_EQ(plain, back);
    EXPECT_EQ(u"Password", description);
  }
  struct stat st {};
  ASSERT_EQ(0, stat((m_root.Path() / "security" / "machine.key").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_NE(Protect({1, 2}), Protect({1, 2}));  // a fresh nonce each time
}

TEST_F(DataProtectionTest, DamagedForeignAndMismatchedBlobsAreRefused) {
  Bytes entropy = {9, 9};
  const Bytes blob = Protect({'s', 'e', 'c', 'r', 'e', 't'}, u"d", &entropy);
  // Returns a copy with one bit changed. The positions in the table below follow the blob's layout
  // and have to move with it.
  auto flipped = [&](size_t at) {
    Bytes copy = blob;
    copy[at] ^= 0x01;
    return copy;
  };
  Bytes otherEntropy = {9, 8};
  struct Case {
    const char* name;
    Bytes blob;
    Bytes* entropy;
    DWORD expected;
  };
  // A changed key id reports a key problem; the other damage, a wrong or missing entropy and
  // truncation all report invalid data.
  const Case cases[] = {
      {"flipped magic", flipped(0), &entropy, ERROR_INVALID_DATA},
      {"flipped key id", flipped(10), &entropy, static_cast<DWORD>(NTE_BAD_KEY_STATE)},
      {"flipped nonce", flipped(30), &entropy, ERROR_INVALID_DATA},
      {"flipped description", flipped(40), &entropy, ERROR_INVALID_DATA},
      {"flipped cipher text", flipped(blob.size() - 20), &entropy, ERROR_INVALID_DATA},
      {"flipped tag", flipped(blob.size() - 1), &entropy, ERROR_INVALID_DATA},
      {"wrong entropy", blob, &otherEntropy, ERROR_INVALID_DATA},
      {"no entropy", blob, nullptr, ERROR_INVALID_DATA},
      {"cut short", Bytes(blob.begin(), blob.end() - 1), &entropy, ERROR_INVALID_DATA},
      {"header only", Bytes(blob.begin(), blob.begin() + 20), &entropy, ERROR_INVALID_DATA},
      {"0 bytes", Bytes{}, &entropy, ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes plain;
    EXPECT_EQ(c.expected, Unprotect(c.blob, plain, c.entropy));
  }

  // Under a second machine root the undamaged blob fails with the same status as a changed key id.
  qn::test::ScopedMachineRoot otherMachine("dpapi-other");
  Bytes plain;
  EXPECT_EQ(static_cast<DWORD>(NTE_BAD_KEY_STATE), Unprotect(blob, plain, &entropy));
}

TEST_F(DataProtectionTest, UserScopeBindsTheUserAndPromptsAreNotOffered) {
  // Without CRYPTPROTECT_LOCAL_MACHINE the blob belongs to the user who made it. The inner scope
  // ends the impersonation before the second attempt, which must succeed with the same blob.
  const Bytes blob = Protect({1, 2, 3}, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN);
  Bytes plain;
  {
    const qn::ImpersonationScope other(qn::ThreadIdentity::FromAccount(u"TARVEL\\mallory"));
    EXPECT_EQ(ERROR_INVALID_DATA, Unprotect(blob, plain));
  }
  EXPECT_EQ(ERROR_SUCCESS, Unprotect(blob, plain));

  Bytes data = {1};
  DATA_BLOB in = Blob(data), out{};
  // The other arguments are acceptable, so the refusal can be put down to the prompt.
  CRYPTPROTECT_PROMPTSTRUCT prompt{sizeof prompt, CRYPTPROTECT_PROMPT_ON_PROTECT, nullptr, u"?"};
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, &prompt, 0, &out));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
