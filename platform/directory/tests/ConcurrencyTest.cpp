/*
 * Checks that impersonation belongs to a thread and that the directory can be read by several
 * threads at once. Each thread logs on, impersonates, waits for the others, then looks up its own
 * name and mail. The results are compared after all threads have joined.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "AdsHlp.h"
#include "Atl.h"
#include "DirectoryFixture.h"
#include "HandleTable.h"
#include "LogonApi.h"
#include "NamingApi.h"
#include "TokenApi.h"

namespace {

class DirectoryConcurrencyTest : public DirectoryFixture {};

}  // namespace

// Threads that log on and impersonate at the same time each see their own
// user, and the directory answers all of them.
TEST_F(DirectoryConcurrencyTest, EachThreadActsAsItsOwnUser) {
  struct Who {
    const char16_t* user;
    const char16_t* password;
    std::u16string sam, mail;
  } who[] = {{u"jdoe", u"S3cret!pass", u"CORP\\jdoe", u"John.Doe@corp.example"},
             {u"svc-tarvel", u"Svc\u00e9pw", u"CORP\\svc-tarvel", u""}};
  constexpr int kThreadsPerUser = 2;
  std::barrier allImpersonating(2 * kThreadsPerUser);
  // Each thread writes only its own element, and the elements are read after the joins, so no lock
  // is needed.
  std::vector<std::u16string> seen(2 * kThreadsPerUser), mails(2 * kThreadsPerUser);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kThreadsPerUser; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 2 act as jdoe, 1 and 3 as svc-tarvel, so different users are active
      // together.
      const Who& w = who[t % 2];
      HANDLE token = nullptr;
      bool ok = LogonUserW(w.user, u"CORP", w.password, LOGON32_LOGON_SERVICE, LOGON32_PROVIDER_DEFAULT, &token) &&
                ImpersonateLoggedOnUser(token);
      // A thread whose logon failed must arrive as well, or the others would wait forever; ok is
      // therefore tested only afterwards.
      allImpersonating.arrive_and_wait();
      if (!ok) return;
      char16_t name[64];
      ULONG size = 64;
      if (GetUserNameExW(NameSamCompatible, name, &size)) seen[t] = name;
      char16_t dn[256];
      // The first call replaced size with the length it wrote, 9 for CORP\jdoe, so the capacity
      // must be set again.
      size = 256;
      if (GetUserNameExW(NameFullyQualifiedDN, dn, &size)) {
        CComPtr<IADs> object;
        CComVariant mail;
        if (SUCCEEDED(ADsOpenObject((u"LDAP://" + std::u16string(dn)).c_str(), nullptr, nullptr, 0, IID_IADs,
                                    reinterpret_cast<void**>(&object))) &&
            SUCCEEDED(object->Get(CComBSTR(u"mail"), &mail)))
          mails[t] = mail.bstrVal;
      }
      // Drops the impersonation before the token behind it is closed.
      RevertToSelf();
      CloseHandle(token);
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 2 * kThreadsPerUser; ++t) {
    EXPECT_EQ(seen[t], who[t % 2].sam) << t;
    EXPECT_EQ(mails[t], who[t % 2].mail) << t;
  }
}
