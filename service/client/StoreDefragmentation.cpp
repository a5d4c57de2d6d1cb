/*
 * Takes a COM object through creation, OleRun, an interface query and one call, each failed
 * HRESULT being raised as a qn::Error that names its step. COM must already be initialised on the
 * calling thread, as CoCreateInstance needs it.
 */
#include "StoreDefragmentation.h"

#include <string>

#include "Atl.h"
#include "Com.h"
#include "Error.h"
#include "OleAuto.h"

namespace qn {

bool DefragmentStores(ITransactionLogger* logger) {
  if (!logger) throw qn::Error(E_POINTER, "defragmenting the stores needs the product log");
  const auto check = [](HRESULT hr, const char* step) {
    if (FAILED(hr)) throw qn::Error(hr, std::string(step) + " failed");
  };
  CComPtr<IUnknown> object;
  check(CoCreateInstance(CLSID_ExchangeServices, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
        "creating the Exchange services object");
  check(OleRun(object), "running the Exchange services object");
  CComPtr<IFennickExchangeServices> services;
  check(object->QueryInterface(IFennickExchangeServices::kIID, reinterpret_cast<void**>(&services)),
        "asking the Exchange services object");
  // Kept apart from the HRESULT: a call that goes through may still leave this false, which is
  // answered rather than raised.
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  check(services->DefragmentStores(logger, &succeeded), "defragmenting the stores");
  return succeeded == VARIANT_TRUE;
}

}  // namespace qn
