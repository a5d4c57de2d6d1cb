/*
 * Seals data with AES-256-GCM under a random key kept in the machine root, and opens it again.
 * Protecting builds one blob: a 40-byte header, the description in clear, the ciphertext and a
 * 16-byte tag. The tag also covers the header, the description, the caller's entropy and, unless
 * the blob is machine-wide, the SID the thread acts under, so unprotecting must supply the same
 * values. The key is made on first use and then cached for all threads behind a mutex. Results go
 * out in LocalAlloc buffers.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DpApi.h"
#include "FormatMessage.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

constexpr BYTE kMagic[4] = {'Q', 'N', 'D', 'P'};
constexpr BYTE kVersion = 1;
constexpr BYTE kMachineScope = 0x01;
constexpr size_t kIdSize = 16, kKeySize = 32, kNonceSize = 12, kTagSize = 16;
// Offsets: magic 0, version 4, flags 5, two zero bytes at 6, key id 8, nonce 24, description
// length 36, description from 40. Both directions compute positions from these sizes, so changing
// one makes stored blobs unreadable.
constexpr size_t kHeaderSize = 4 + 1 + 1 + 2 + kIdSize + kNonceSize + 4;  // before the description

struct MachineKey {
  std::array<BYTE, kIdSize> id{};
  std::array<BYTE, kKeySize> key{};
};

// Succeeds for a file of exactly `size` bytes: a shorter one ends the loop early, and a longer one
// fails the last read, which must meet the end. An interrupted read is repeated.
bool ReadWhole(int fd, BYTE* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  BYTE extra;
  return read(fd, &extra, 1) == 0;
}

// The file is 48 bytes, the id in the first 16 and the key in the other 32. On failure `key` stays
// as it was.
bool ReadKey(const std::filesystem::path& path, MachineKey& key) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<BYTE, kIdSize + kKeySize> bytes{};
  const bool whole = ReadWhole(fd, bytes.data(), bytes.size());
  close(fd);
  if (!whole) return false;
  std::memcpy(key.id.data(), bytes.data(), kIdSize);
  std::memcpy(key.key.data(), bytes.data() + kIdSize, kKeySize);
  return true;
}

// The machine root's key, made on first use: written to a private temporary
// file and linked into place, so that two processes making it at once agree
// on the one that won.
bool LoadOrCreateKey(MachineKey& key) {
  const std::filesystem::path dir = qn::GetMachineRoot() / "security";
  const std::filesystem::path path = dir / "machine.key";
  if (ReadKey(path, key)) return true;
  mkdir(dir.c_str(), 0700);
  std::array<BYTE, kIdSize + kKeySize> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
  std::string temp = (dir / "machine.key.XXXXXX").string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  fchmod(fd, 0600);
  // The content must be complete and on disk before link gives it the final name, or another
  // process could read a partial key.
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
  close(fd);
  if (written) (void)link(temp.c_str(), path.c_str());  // EEXIST: another process made it first
  unlink(temp.c_str());
  // Reads the file back instead of using the bytes made here, because another process may have
  // won. A machine.key of the wrong length is not replaced, since link refuses an existing name,
  // and this read fails again.
  return ReadKey(path, key);
}

// Keys by machine root, read once per process.
std::optional<MachineKey> KeyForCurrentRoot() {
  static std::mutex mutex;
  static std::map<std::filesystem::path, MachineKey> keys;
  const std::filesystem::path root = qn::GetMachineRoot();
  // Held while the key is loaded or made, so threads do not race for it. A failure is not cached;
  // the next call tries again.
  std::lock_guard lock(mutex);
  if (auto found = keys.find(root); found != keys.end()) return found->second;
  MachineKey key;
  if (!LoadOrCreateKey(key)) return std::nullopt;
  keys.emplace(root, key);
  return key;
}

void Put32(std::vector<BYTE>& out, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

uint32_t Get32(const BYTE* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// What is authenticated besides the header and description.
std::vector<BYTE> Extra(const DATA_BLOB* entropy, BYTE flags) {
  // Entropy "ab" and SID S-1-5-18 give "ab", a zero byte and "S-1-5-18"; a machine-wide blob gets
  // the entropy alone. Null and empty entropy count as the same.
  std::vector<BYTE> extra;
  if (entropy != nullptr && entropy->cbData > 0) extra.assign(entropy->pbData, entropy->pbData + entropy->cbData);
  if (!(flags & kMachineScope)) {
    const std::string sid = qn::ToUtf8(qn::ThreadIdentity::Current().Sid());
    extra.push_back(0);
    extra.insert(extra.end(), sid.begin(), sid.end());
  }
  return extra;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-256-GCM over `in` with the additional data; false when the tag does not verify.
bool Gcm(bool encrypt, const MachineKey& key, const BYTE* nonce, const BYTE* aad1, size_t aad1Size,
         const std::vector<BYTE>& aad2, const BYTE* in, size_t size, BYTE* out, BYTE* tag) {
  // Encrypting writes `tag`, decrypting reads it. The nonce length is set before the nonce, and
  // the additional data goes in, without an output buffer, before the text. Both directions must
  // feed it in the same order.
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.key.data(), nonce, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), nullptr, &length, aad1, static_cast<int>(aad1Size)) != 1)
    return false;
  if (!aad2.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &length, aad2.data(), static_cast<int>(aad2.size())) != 1)
    return false;
  if (size > 0 && EVP_CipherUpdate(ctx.get(), out, &length, in, static_cast<int>(size)) != 1) return false;
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1)
    return false;
  // When decrypting, the tag is checked here, after `out` has been filled; on false the caller
  // must discard what it holds.
  if (EVP_CipherFinal_ex(ctx.get(), out + (size > 0 ? length : 0), &length) != 1) return false;
  return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

bool Prompts(const CRYPTPROTECT_PROMPTSTRUCT* prompt) {
  return prompt != nullptr &&
         (prompt->dwPromptFlags & (CRYPTPROTECT_PROMPT_ON_PROTECT | CRYPTPROTECT_PROMPT_ON_UNPROTECT));
}

BOOL Hand(const BYTE* bytes, size_t size, DATA_BLOB* out) {
  // LocalAlloc(0) would answer no buffer; an empty result still gets one.
  auto* buffer = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size > 0 ? size : 1));
  if (buffer == nullptr) return qn::FailWith(ERROR_NOT_ENOUGH_MEMORY);
  if (size > 0) std::memcpy(buffer, bytes, size);
  out->pbData = buffer;
  out->cbData = static_cast<DWORD>(size);
  return TRUE;
}

}  // namespace

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, PVOID /*pvReserved*/,
                      CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut) {
  if (pDataOut != nullptr) *pDataOut = DATA_BLOB{0, nullptr};
  if (pDataIn == nullptr || pDataOut == nullptr || (pDataIn->cbData > 0 && pDataIn->pbData == nullptr) ||
      (pOptionalEntropy != nullptr && pOptionalEntropy->cbData > 0 && pOptionalEntropy->pbData == nullptr))
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  if (Prompts(pPromptStruct)) return qn::FailWith(ERROR_NOT_SUPPORTED);
  const std::optional<MachineKey> key = KeyForCurrentRoot();
  if (!key) return qn::FailWith(NTE_BAD_KEY_STATE);

  const size_t descBytes = qn::StrLen(szDataDescr) * sizeof(char16_t);
  const BYTE flags = (dwFlags & CRYPTPROTECT_LOCAL_MACHINE) ? kMachineScope : 0;
  // Zero-filled, which sets bytes 6 and 7. A two-character description and 10 bytes of data make
  // 40 + 4 + 10 + 16 = 70 bytes.
  std::vector<BYTE> blob(kHeaderSize + descBytes + pDataIn->cbData + kTagSize);
  std::memcpy(blob.data(), kMagic, 4);
  blob[4] = kVersion;
  blob[5] = flags;
  std::memcpy(blob.data() + 8, key->id.data(), kIdSize);
  // Points into `blob`, which must not be resized from here on. Each call needs a fresh nonce: GCM
  // loses its protection when a key and nonce repeat.
  BYTE* nonce = blob.data() + 8 + kIdSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return qn::FailWith(NTE_BAD_KEY_STATE);
  Put32(blob, kHeaderSize - 4, static_cast<uint32_t>(descBytes));
  for (size_t i = 0; i < descBytes / 2; ++i) {
    blob[kHeaderSize + 2 * i] = static_cast<BYTE>(szDataDescr[i]);
    blob[kHeaderSize + 2 * i + 1] = static_cast<BYTE>(szDataDescr[i] >> 8);
  }
  const size_t bodyOffset = kHeaderSize + descBytes;
  if (!Gcm(true, *key, nonce, blob.data(), bodyOffset, Extra(pOptionalEntropy, flags), pDataIn->pbData, pDataIn->cbData,
           blob.data() + bodyOffset, blob.data() + bodyOffset + pDataIn->cbData))
    return qn::FailWith(NTE_BAD_KEY_STATE);
  return Hand(blob.data(), blob.size(), pDataOut);
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, PVOID /*pvReserved*/,
                        CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD /*dwFlags*/, DATA_BLOB* pDataOut) {
  if (pDataOut != nullptr) *pDataOut = DATA_BLOB{0, nullptr};
  if (ppszDataDescr != nullptr) *ppszDataDescr = nullptr;
  if (pDataIn == nullptr || pDataOut == nullptr || (pDataIn->cbData > 0 && pDataIn->pbData == nullptr) ||
      (pOptionalEntropy != nullptr && pOptionalEntropy->cbData > 0 && pOptionalEntropy->pbData == nullptr))
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  if (Prompts(pPromptStruct)) return qn::FailWith(ERROR_NOT_SUPPORTED);
  const BYTE* blob = pDataIn->pbData;
  const size_t size = pDataIn->cbData;
  // The size test comes first: below 56 bytes the fields may not exist, and the subtraction in the
  // description check would wrap.
  if (size < kHeaderSize + kTagSize || std::memcmp(blob, kMagic, 4) != 0 || blob[4] != kVersion)
    return qn::FailWith(ERROR_INVALID_DATA);
  const size_t descBytes = Get32(blob + kHeaderSize - 4);
  if (descBytes % 2 != 0 || descBytes > size - kHeaderSize - kTagSize) return qn::FailWith(ERROR_INVALID_DATA);
  const std::optional<MachineKey> key = KeyForCurrentRoot();
  // Another id means the blob was sealed under a different key, which is reported apart from
  // damaged data.
  if (!key || std::memcmp(blob + 8, key->id.data(), kIdSize) != 0) return qn::FailWith(NTE_BAD_KEY_STATE);

  const size_t bodyOffset = kHeaderSize + descBytes;
  const size_t plainSize = size - bodyOffset - kTagSize;
  // The spare byte gives an empty plaintext a real buffer to point to.
  std::vector<BYTE> plain(plainSize + 1);
  std::array<BYTE, kTagSize> tag{};
  std::memcpy(tag.data(), blob + size - kTagSize, kTagSize);
  // The scope comes from the blob's own flags, not from the caller. For a user's blob another
  // identity yields other additional data, and the tag fails.
  if (!Gcm(false, *key, blob + 8 + kIdSize, blob, bodyOffset, Extra(pOptionalEntropy, blob[5]), blob + bodyOffset,
           plainSize, plain.data(), tag.data())) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return qn::FailWith(ERROR_INVALID_DATA);
  }
  if (ppszDataDescr != nullptr) {
    // LPTR zeroes the block, which supplies the NUL after the last character. A blob without a
    // description yields an empty text, not null.
    auto* text = static_cast<LPWSTR>(LocalAlloc(LPTR, descBytes + sizeof(char16_t)));
    if (text == nullptr) return qn::FailWith(ERROR_NOT_ENOUGH_MEMORY);
    for (size_t i = 0; i < descBytes / 2; ++i)
      text[i] = static_cast<char16_t>(blob[kHeaderSize + 2 * i] | blob[kHeaderSize + 2 * i + 1] << 8);
    *ppszDataDescr = text;
  }
  const BOOL handed = Hand(plain.data(), plainSize, pDataOut);
  OPENSSL_cleanse(plain.data(), plain.size());
  return handed;
}
