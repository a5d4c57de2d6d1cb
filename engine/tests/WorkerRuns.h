// Workers that each process a mailbox at the same time, as the service's
// workers do: each with its own mailbox processor and host fixture, on a
// thread of its own in the multithreaded apartment.
#pragma once

#include <functional>
#include <latch>
#include <span>
#include <thread>
#include <vector>

#include "CTestHost.h"
#include "EngineTestEnvironment.h"
#include "QnTarvelLib.h"

namespace worker_runs {

// The profile the test organisation's logged-on session makes, and the store
// every test mailbox lives in.
inline const char16_t* const kProfile = u"Quenmar TV";
inline const char16_t* const kStoreDN = u"/o=Org/cn=EXCH1/cn=Microsoft Private MDB";

struct WorkerRun {
  const char16_t* server;
  const char16_t* account;
  HRESULT result = E_FAIL;
  CComPtr<CComObject<CTestHost>> host = CTestHost::Create();
};

// Each worker's thread makes its processor with makeProcessor (none leaves
// the worker's result at E_FAIL), advises its host, waits until every worker
// is under way, processes its mailbox and unadvises. Returns when all are done.
inline void RunTogether(std::span<WorkerRun> workers,
                        const std::function<CComPtr<ITVMailboxProcessor>()>& makeProcessor) {
  std::latch ready(static_cast<std::ptrdiff_t>(workers.size()));
  std::vector<std::thread> threads;
  for (WorkerRun& w : workers) {
    threads.emplace_back([&] {
      ComApartmentScope apartment;
      CComPtr<ITVMailboxProcessor> own = makeProcessor();
      ULONG id = 0;
      const HRESULT advised = own ? own->Advise(w.host, &id) : E_FAIL;
      ready.arrive_and_wait();  // every run under way together
      if (FAILED(advised)) {
        w.result = advised;
        return;
      }
      VARIANT_BOOL processed = VARIANT_FALSE;
      w.result = own->ProcessMailbox(CComBSTR(kProfile), CComBSTR(w.server), CComBSTR(kStoreDN), CComBSTR(w.account),
                                     CComBSTR(u""), &processed);
      own->Unadvise(id);
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace worker_runs
