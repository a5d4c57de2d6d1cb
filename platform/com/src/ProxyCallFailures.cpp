/*
 * Holds a process-wide list of rules that make chosen proxy calls fail with a given HRESULT.
 * FailProxyCalls appends a rule and ClearProxyCallFailures drops them all.
 * ProxyManager::ChannelCall asks InjectedProxyCallFailure before it sends a request, and a failing
 * answer takes the place of the call.
 */
#include "ProxyCallFailures.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "Immortal.h"
#include "ProxyCallFailuresCheck.h"
#include "QnMutex.h"

namespace qn {

namespace {

struct Rule {
  std::string interfaceName;
  std::string methodName;
  HRESULT hr;
  FailureSpan span;
  unsigned count;
  unsigned seen = 0;
};

struct Rules {
  qn::Mutex lock;
  std::vector<Rule> rules QN_GUARDED_BY(lock);
  // Read without the lock on every call, so that a process without rules
  // pays nothing.
  std::atomic<bool> any{false};
};

// Accessors of one property share its name, so the prefix tells them apart: a rule for reading
// Count must say "get_Count".
std::string CppName(const typelib::MethodInfo& method) {
  switch (method.invokeKind) {
    case typelib::kInvokePropertyGet:
      return std::string("get_") + method.name;
    case typelib::kInvokePropertyPut:
      return std::string("put_") + method.name;
    case typelib::kInvokePropertyPutRef:
      return std::string("putref_") + method.name;
    default:
      return method.name;
  }
}

// Walks up the base chain, so a rule for a base interface also catches calls made through
// interfaces derived from it.
bool NamesInterface(const typelib::InterfaceInfo& info, const std::string& name) {
  for (const typelib::InterfaceInfo* itf = &info; itf; itf = itf->base)
    if (name == itf->name) return true;
  return false;
}

}  // namespace

void FailProxyCalls(const std::string& interfaceName, const std::string& methodName, HRESULT hr, FailureSpan span,
                    unsigned count) {
  Rules& rules = ImmortalInstance<Rules>();
  qn::MutexScope hold(rules.lock);
  rules.rules.push_back({interfaceName, methodName, hr, span, count});
  rules.any = true;
}

void ClearProxyCallFailures() {
  Rules& rules = ImmortalInstance<Rules>();
  qn::MutexScope hold(rules.lock);
  rules.rules.clear();
  rules.any = false;
}

HRESULT InjectedProxyCallFailure(const typelib::InterfaceInfo& info, const typelib::MethodInfo& method) {
  Rules& rules = ImmortalInstance<Rules>();
  if (!rules.any) return S_OK;
  const std::string name = CppName(method);
  qn::MutexScope hold(rules.lock);
  HRESULT answer = S_OK;
  for (Rule& rule : rules.rules) {
    if (rule.methodName != name || !NamesInterface(info, rule.interfaceName)) continue;
    // Counted even when an earlier rule has already supplied the answer, so the loop runs to its
    // end.
    const unsigned call = ++rule.seen;
    // With a count of 2, kNextCalls fails calls 1 and 2; the other span fails call 2 and those
    // after it.
    const bool fails = rule.span == FailureSpan::kNextCalls ? call <= rule.count : call >= rule.count;
    if (fails && SUCCEEDED(answer)) answer = rule.hr;
  }
  return answer;
}

}  // namespace qn
