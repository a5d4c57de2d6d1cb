/*
 * Decides whether an open may coexist with those already held, and keeps the list of holders per
 * file identity. Acquire compares the newcomer with each holder and hands out a token; Release
 * finds the file again through that token. Both maps change together under one mutex.
 */
#include "ShareRegistry.h"

#include "FileApi.h"
#include "Immortal.h"

namespace qn {
namespace {

constexpr DWORD kReadRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// An open without data access (attributes only) takes no part in sharing.
bool Conflicts(DWORD accessA, DWORD shareA, DWORD accessB, DWORD shareB) {
  constexpr DWORD kData = kReadRights | kWriteRights | DELETE;
  if (!(accessA & kData) || !(accessB & kData)) return false;
  auto denies = [](DWORD access, DWORD share) {
    return ((access & kReadRights) && !(share & FILE_SHARE_READ)) ||
           ((access & kWriteRights) && !(share & FILE_SHARE_WRITE)) ||
           ((access & DELETE) && !(share & FILE_SHARE_DELETE));
  };
  // Each side must permit what the other does. A reader sharing only read and a writer sharing
  // everything still conflict, because the reader denies the write.
  return denies(accessA, shareB) || denies(accessB, shareA);
}

}  // namespace

DWORD MapGenericFileAccess(DWORD access) {
  // Clears the four generic bits, which the lines below replace by specific rights; Conflicts
  // tests only specific ones.
  DWORD mapped = access & 0x0FFFFFFFu;
  if (access & GENERIC_READ)
    mapped |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL | SYNCHRONIZE;
  if (access & GENERIC_WRITE)
    mapped |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL | SYNCHRONIZE;
  if (access & GENERIC_EXECUTE) mapped |= FILE_EXECUTE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
  if (access & GENERIC_ALL)
    mapped |= FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_EA | FILE_WRITE_EA | FILE_EXECUTE |
              FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | STANDARD_RIGHTS_ALL;
  return mapped;
}

ShareRegistry& ShareRegistry::Instance() {
  static Immortal<ShareRegistry> registry;
  return registry.get();
}

bool ShareRegistry::Acquire(dev_t dev, ino_t ino, DWORD access, DWORD share, uint64_t& token) {
  qn::MutexScope lock(m_mutex);
  // Creates an empty list for a new file. A refusal can't leave one behind, since it needs a
  // holder in the list.
  auto& holders = m_files[{dev, ino}];
  for (const auto& h : holders) {
    if (Conflicts(access, share, h.access, h.share)) return false;
  }
  token = m_next++;
  holders.push_back(Holder{token, access, share});
  m_tokens[token] = {dev, ino};
  return true;
}

void ShareRegistry::Release(uint64_t token) {
  qn::MutexScope lock(m_mutex);
  auto t = m_tokens.find(token);
  // An unknown or already released token is ignored.
  if (t == m_tokens.end()) return;
  auto f = m_files.find(t->second);
  if (f != m_files.end()) {
    std::erase_if(f->second, [token](const Holder& h) { return h.token == token; });
    // The last holder takes the entry along, so the map does not grow with every file ever opened.
    if (f->second.empty()) m_files.erase(f);
  }
  m_tokens.erase(t);
}

bool ShareRegistry::CanDelete(dev_t dev, ino_t ino) const {
  auto f = m_files.find({dev, ino});
  if (f == m_files.end()) return true;
  for (const auto& h : f->second)
    if (!(h.share & FILE_SHARE_DELETE)) return false;
  return true;
}

}  // namespace qn
