// The test server library: serves CLSID_TestServerObject, whose objects
// answer their creation number within this loaded library, so that a test can
// tell that two activations reached one loaded copy.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TestInterfaces.h"

namespace {

std::atomic<LONG> g_created{0};

// The classes served, filled by the library's static initialisation and read
// by every DllGetClassObject, as an object map is. The initialisation takes a
// while, as a large library's does, so that loads from several threads meet.
std::vector<CLSID> g_served;
const bool kRegistered = [] {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  g_served.push_back(CLSID_TestServerObject);
  return true;
}();

class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppvObject = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  // One static factory for the library's life.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    auto* const object = new TestValueObject(++g_created);
    const HRESULT hr = object->QueryInterface(riid, ppvObject);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  *ppv = nullptr;
  if (std::find(g_served.begin(), g_served.end(), rclsid) == g_served.end()) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT DllCanUnloadNow() { return S_FALSE; }
