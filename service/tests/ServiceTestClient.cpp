// A second client of the running service for the tests that need two
// processes. It activates the control and does one thing:
//   get-public-folders      prints PublicFoldersSelectedForProcessing
//   time-activation         times its own activation of the control up to the
//                           first answered call (reading ContinuousMode) and
//                           prints it in microseconds, the process's start
//                           and end left out
//   put-wizard-completed    sets WizardCompleted to TRUE
//   save-profile NAME       sets ProfileName and saves the configuration
//   add-mailbox NAME        adds a mailbox to the control's list
//   sta-logger FILE         on a single-threaded client thread, sets
//                           AnalysisMode, has a logger from the control's
//                           factory log one analysis transaction into FILE
//   hold NAME               holds the mailbox list, an added item, a
//                           progress observer and a control observer, prints
//                           "held <pid>" and waits to be killed
//   spin START,MS           from START (ms since the epoch) for MS ms, reads
//                           ContinuousMode from 4 threads; prints the calls
//   watch                   observes the control and its progress, prints
//                           "watching", then "active 1" / "complete 1" /
//                           "active 0" for each switch it is told of and
//                           "progress" for the first progress it is told of;
//                           ends once told that processing is off again after
//                           it was on (exit 4 when that does not come)
//   switch-mid-call NAME    adds a mailbox, observes the control with a sink
//                           that, when told, prints "in call <pid>" and never
//                           answers, then switches processing off (which
//                           tells every observer) and waits to be killed
//   produce RATE,SECONDS    through the service's transaction manager, starts
//                           and completes RATE transactions a second for
//                           SECONDS s as a worker does (a title, a mailbox, in
//                           progress, then complete, a warning or an error),
//                           stopping a second after SECONDS s when behind;
//                           prints "produced N in S s, last ID"
// The process result is 0, or the low byte of the first failure.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Atl.h"
#include "ContinuousModeReads.h"
#include "QnTarvLib.h"
#include "WideString.h"

namespace {

// Answers every notification.
class CQuietObserver : public CComObjectRootEx<CComMultiThreadModel>,
                       public ITarvelProgressObserver,
                       public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(CQuietObserver)
    COM_INTERFACE_ENTRY(ITarvelProgressObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()
  STDMETHODIMP put_Changed(VARIANT_BOOL) override { return S_OK; }
  STDMETHODIMP put_Active(VARIANT_BOOL) override { return S_OK; }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override { return S_OK; }
};

// Prints what it is told, and wakes the watcher once processing went off
// after it was on.
class CPrintingObserver : public CComObjectRootEx<CComMultiThreadModel>,
                          public ITarvelProgressObserver,
                          public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(CPrintingObserver)
    COM_INTERFACE_ENTRY(ITarvelProgressObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()
  STDMETHODIMP put_Changed(VARIANT_BOOL) override {
    std::lock_guard lock(m_mutex);
    if (!m_progress) Print("progress");
    m_progress = true;
    return S_OK;
  }
  STDMETHODIMP put_Active(VARIANT_BOOL value) override {
    {
      std::lock_guard lock(m_mutex);
      Print(value ? "active 1" : "active 0");
      if (value) m_wasActive = true;
      m_ended = m_wasActive && !value;
    }
    m_changed.notify_all();
    return S_OK;
  }
  STDMETHODIMP put_Complete(VARIANT_BOOL value) override {
    std::lock_guard lock(m_mutex);
    Print(value ? "complete 1" : "complete 0");
    return S_OK;
  }
  // False when processing was not switched on and off again in time.
  bool WaitForTheEnd() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::minutes(5), [this] { return m_ended; });
  }

 private:
  static void Print(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_progress = false;
  bool m_wasActive = false;
  bool m_ended = false;
};

// Once told anything, says so and keeps the caller waiting for good.
class CHangingObserver : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(CHangingObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()
  STDMETHODIMP put_Active(VARIANT_BOOL) override { Hang(); }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override { Hang(); }

 private:
  [[noreturn]] static void Hang() {
    std::printf("in call %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    for (;;) pause();
  }
};

int Watch(ITarvelControl* control) {
  CComPtr<ITarvelProgress> progress;
  qn::Check(control->get_Progress(&progress));
  CComObject<CPrintingObserver>* observer = nullptr;
  qn::Check(CComObject<CPrintingObserver>::CreateInstance(&observer));
  CComPtr<ITarvelProgressObserver> held(observer);
  ULONG progressConnection = 0, controlConnection = 0;
  qn::Check(progress->Observe(held, &progressConnection));
  qn::Check(control->Observe(CComPtr<ITarvelControlObserver>(observer), &controlConnection));
  std::printf("watching\n");
  std::fflush(stdout);
  const bool ended = observer->WaitForTheEnd();
  qn::Check(progress->Unobserve(progressConnection));
  qn::Check(control->Unobserve(controlConnection));
  return ended ? 0 : 4;
}

// The logger lives in the service: this thread only drives it.
void LogOneAnalysisTransaction(const std::string& file) {
  CComPtr<ITarvelControl> control;
  qn::Check(CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                             reinterpret_cast<void**>(&control)));
  qn::Check(control->put_AnalysisMode(VARIANT_TRUE));
  CComPtr<IQnTransactionManager> manager;
  qn::Check(control->get_TransactionManager(&manager));
  CComQIPtr<IQnTransactionManager2> manager2(manager);
  if (!manager2) qn::Check(E_NOINTERFACE);
  CComPtr<IServiceContextClassFactory> factory;
  qn::Check(control->get_ServiceContextClassFactory(&factory));
  CComPtr<ITransactionLogger> logger;
  qn::Check(factory->get_TransactionLogger(&logger));
  qn::Check(logger->put_TransactionManager(manager2));
  qn::Check(logger->put_FileName(CComBSTR(std::u16string_view(qn::ToUtf16(file)))));
  qn::Check(logger->put_Started(VARIANT_TRUE));
  CComPtr<IQnTransaction> transaction;
  qn::Check(manager->StartTransaction(&transaction));
  qn::Check(transaction->put_Title(CComBSTR(u"Analysed mailbox Alice Archer")));
  qn::Check(transaction->put_Status(TSComplete));
  qn::Check(logger->put_Started(VARIANT_FALSE));
}

// Paced to the rate: a producer that falls behind goes as fast as it can,
// and stops at the end of the time it was given.
int Produce(ITarvelControl* control, const std::string& argument) {
  const long rate = std::stol(argument);
  const long seconds = std::stol(argument.substr(argument.find(',') + 1));
  CComPtr<IQnTransactionManager> manager;
  qn::Check(control->get_TransactionManager(&manager));
  static const char16_t* const kMailboxes[] = {u"Alice Archer", u"Bob Baker", u"Carol Chen", u"David Dunn"};
  static const char16_t* const kTitles[] = {u"Analysed folder Inbox", u"Zipped attachment report.pdf",
                                            u"Deleted item Weekly figures", u"Removed Internet headers"};
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds + 1);
  long count = 0;
  ULONG last = 0;
  for (long i = 0; i < rate * seconds && std::chrono::steady_clock::now() < end; ++i, ++count) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
    CComPtr<IQnTransaction> started;
    qn::Check(manager->StartTransaction(&started));
    CComQIPtr<IQnTransaction2> transaction(started);
    if (!transaction) qn::Check(E_NOINTERFACE);
    // Every tenth fails and every seventh warns, as a pass over real mailboxes
    // does now and then.
    const bool error = i % 10 == 9;
    qn::Check(transaction->put_Title(CComBSTR(error ? u"Could not open folder Archive" : kTitles[i % 4])));
    qn::Check(transaction->put_Property(CComBSTR(u"Mailbox"), CComVariant(kMailboxes[i / 4 % 4])));
    qn::Check(transaction->put_Status(TSInProgress));
    qn::Check(transaction->put_Status(error ? TSError : i % 7 == 6 ? TSWarning : TSComplete));
    qn::Check(transaction->get_Id(&last));
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("produced %ld in %.2f s, last %lu\n", count, took.count(), static_cast<unsigned long>(last));
  return 0;
}

// Runs `work` on a thread of its own single-threaded apartment.
HRESULT OnSingleThreadedThread(const std::function<void()>& work) {
  HRESULT result = S_OK;
  std::thread client([&] {
    result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result)) return;
    try {
      work();
    } catch (const CAtlException& e) {
      result = e.m_hr;
    }
    CoUninitialize();
  });
  client.join();
  return result;
}

int TimeActivation() {
  const auto start = std::chrono::steady_clock::now();
  CComPtr<ITarvelControl> control;
  qn::Check(CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                             reinterpret_cast<void**>(&control)));
  VARIANT_BOOL continuous = VARIANT_FALSE;
  qn::Check(control->get_ContinuousMode(&continuous));
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  return 0;
}

int Run(const std::string& command, const std::string& argument) {
  if (command == "sta-logger") {
    qn::Check(OnSingleThreadedThread([&] { LogOneAnalysisTransaction(argument); }));
    return 0;
  }
  if (command == "time-activation") return TimeActivation();
  CComPtr<ITarvelControl> control;
  qn::Check(CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                             reinterpret_cast<void**>(&control)));
  if (command == "spin") {
    const auto comma = argument.find(',');
    const std::chrono::system_clock::time_point start{std::chrono::milliseconds(std::stoll(argument))};
    const auto end = start + std::chrono::milliseconds(std::stoll(argument.substr(comma + 1)));
    std::this_thread::sleep_until(start);
    std::printf("%ld\n", qn::test::CountContinuousModeReads(control, end));
    return 0;
  }
  if (command == "watch") return Watch(control);
  if (command == "produce") return Produce(control, argument);
  if (command == "get-public-folders") {
    ProcessingStatus status = PSNotChecked;
    qn::Check(control->get_PublicFoldersSelectedForProcessing(&status));
    std::printf("%d\n", static_cast<int>(status));
    return 0;
  }
  if (command == "put-wizard-completed") {
    qn::Check(control->put_WizardCompleted(VARIANT_TRUE));
    return 0;
  }
  if (command == "save-profile") {
    qn::Check(control->put_ProfileName(CComBSTR(std::u16string_view(qn::ToUtf16(argument)))));
    qn::Check(control->SaveConfiguration());
    return 0;
  }
  CComPtr<ITarvelMailboxList> mailboxes;
  qn::Check(control->get_Mailboxes(&mailboxes));
  CComPtr<ITarvelMailbox> mailbox;
  qn::Check(mailboxes->Add(CComBSTR(std::u16string_view(qn::ToUtf16(argument))), &mailbox));
  if (command == "add-mailbox") return 0;
  if (command == "switch-mid-call") {
    CComObject<CHangingObserver>* observer = nullptr;
    qn::Check(CComObject<CHangingObserver>::CreateInstance(&observer));
    CComPtr<ITarvelControlObserver> held(observer);
    ULONG connection = 0;
    qn::Check(control->Observe(held, &connection));
    // Any value but TRUE while processing is off runs the switch-off again.
    control->put_Active(1);
    for (;;) pause();
  }
  if (command != "hold") return 2;
  CComPtr<ITarvelProgress> progress;
  qn::Check(control->get_Progress(&progress));
  CComObject<CQuietObserver>* observer = nullptr;
  qn::Check(CComObject<CQuietObserver>::CreateInstance(&observer));
  CComPtr<ITarvelProgressObserver> held(observer);
  ULONG connection = 0;
  qn::Check(progress->Observe(held, &connection));
  qn::Check(control->Observe(CComPtr<ITarvelControlObserver>(observer), &connection));
  std::printf("held %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
  int result = 0;
  try {
    result = Run(argv[1], argc > 2 ? argv[2] : "");
  } catch (const CAtlException& e) {
    std::fprintf(stderr, "failed: 0x%08X\n", static_cast<unsigned>(e.m_hr));
    result = e.m_hr & 0xFF ? e.m_hr & 0xFF : 1;
  }
  CoUninitialize();
  return result;
}
