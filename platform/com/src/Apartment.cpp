// CoInitializeEx / CoUninitialize: each thread joins one apartment kind and
// counts its initialisations; the multithreaded apartment exists while any
// thread is in it.
#include "Apartment.h"

#include <atomic>

#include "ObjBase.h"
#include "StaApartment.h"

namespace {

struct ThreadApartment {
  DWORD model = COINIT_MULTITHREADED;
  ULONG initCount = 0;
};

thread_local ThreadApartment t_apartment;

// Threads currently in the multithreaded apartment: process-wide by nature.
std::atomic<ULONG> g_mtaThreads{0};

constexpr DWORD kKnownCoInitFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

namespace qn {

bool IsComInitialized() { return t_apartment.initCount > 0 || g_mtaThreads.load() > 0; }

}  // namespace qn

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr || (dwCoInit & ~kKnownCoInitFlags) != 0) return E_INVALIDARG;
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  ThreadApartment& apartment = t_apartment;
  if (apartment.initCount > 0) {
    if (apartment.model != model) return RPC_E_CHANGED_MODE;
    ++apartment.initCount;
    return S_FALSE;
  }
  apartment.model = model;
  apartment.initCount = 1;
  if (model == COINIT_MULTITHREADED)
    ++g_mtaThreads;
  else
    qn::StaApartment::Join();
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& apartment = t_apartment;
  if (apartment.initCount == 0) return;
  if (--apartment.initCount > 0) return;
  if (apartment.model == COINIT_MULTITHREADED)
    --g_mtaThreads;
  else
    qn::StaApartment::Leave();
}

HRESULT OleInitialize(LPVOID pvReserved) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void OleUninitialize() { CoUninitialize(); }
