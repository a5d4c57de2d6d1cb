// A sink for all three organisation processors, as the configuration
// program's mailbox page is: it records what it is told, in order, with the
// thread that told it, and keeps the items.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Atl.h"
#include "Fennick.h"
#include "MapiTags.h"
#include "WideString.h"

namespace qn::store::testing {

// The name an item of any of the three processors shows.
inline std::u16string NameOf(IUnknown* item) {
  CComBSTR name;
  // A server gives its name through get_Name and the function returns at once; a store or folder
  // is asked for PR_DISPLAY_NAME_W instead.
  if (CComQIPtr<IFennickExchangeServer> server{item}) {
    server->get_Name(&name);
    return std::u16string(name.View());
  }
  CComVariant value;
  if (CComQIPtr<IFennickMailStore> store{item}) store->get_Property(PR_DISPLAY_NAME_W, &value);
  if (CComQIPtr<IFennickMailFolder> folder{item}) folder->get_Property(PR_DISPLAY_NAME_W, &value);
  // An item that supports none of the three interfaces, or whose name is not a string, becomes
  // "?", so its event still takes a place in the log.
  return value.vt == VT_BSTR ? std::u16string(value.bstrVal) : u"?";
}

// One override serves every base interface that declares the same method, so a single object can
// be given to any of the three processors. The vectors are filled without a lock: calls may come
// from different threads, but only one at a time.
class CRecordingProcessorSink : public CComObjectRootEx<CComMultiThreadModel>,
                                public IExchangeOrganizationProcessorAdvise,
                                public IExchangeServerProcessorAdvise,
                                public IExchangePublicFolderProcessorAdvise {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CRecordingProcessorSink)
  BEGIN_COM_MAP(CRecordingProcessorSink)
    COM_INTERFACE_ENTRY(IExchangeOrganizationProcessorAdvise)
    COM_INTERFACE_ENTRY(IExchangeServerProcessorAdvise)
    COM_INTERFACE_ENTRY(IExchangePublicFolderProcessorAdvise)
  END_COM_MAP()

  static CComPtr<CComObject<CRecordingProcessorSink>> Make() {
    // CreateInstance hands back an object with no reference yet; the CComPtr built below takes the
    // first one and so owns it.
    CComObject<CRecordingProcessorSink>* object = nullptr;
    EXPECT_EQ(CComObject<CRecordingProcessorSink>::CreateInstance(&object), S_OK);
    return CComPtr<CComObject<CRecordingProcessorSink>>(object);
  }

  STDMETHODIMP OnStart(ULONG context) override { return Note(context, u"start"); }
  STDMETHODIMP OnEventA(ULONG, LONG) override { return S_OK; }
  STDMETHODIMP OnEventB(ULONG, LONG) override { return S_OK; }
  STDMETHODIMP OnItem(ULONG context, IUnknown* item) override {
    // Holding a reference keeps the item usable after the processor has let go of it.
    items.emplace_back(item);
    return Note(context, NameOf(item));
  }
  STDMETHODIMP OnEventC(ULONG, LONG) override { return S_OK; }
  STDMETHODIMP OnFinish(ULONG context) override { return Note(context, u"finish"); }
  // Only the presence of a detail text is logged, and null and empty count alike: E_FAIL gives
  // "error 80004005" with a text and "error 80004005 (no detail)" without.
  STDMETHODIMP OnError(ULONG context, HRESULT hr, LPCWSTR detail) override {
    return Note(context, u"error " + Hex(hr) + (detail && *detail ? u"" : u" (no detail)"));
  }
  STDMETHODIMP OnItemError(ULONG context, HRESULT hr, LPCWSTR detail) override {
    return Note(context, u"item error " + Hex(hr) + (detail && *detail ? u"" : u" (no detail)"));
  }
  STDMETHODIMP OnEventD(ULONG, LONG) override { return S_OK; }

  // Must be set to the context value the calls will carry, because Note compares the two.
  ULONG cookie = 0;
  std::vector<std::u16string> events;
  std::vector<std::thread::id> threads;
  std::vector<CComPtr<IUnknown>> items;

 private:
  static std::u16string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return qn::ToUtf16(text);
  }
  HRESULT Note(ULONG context, std::u16string event) {
    EXPECT_EQ(context, cookie) << "every call carries the sink's cookie";
    events.push_back(std::move(event));
    // Pushed together with the event, so threads[i] belongs to events[i]; items has entries for
    // OnItem calls alone and does not share that index.
    threads.push_back(std::this_thread::get_id());
    return S_OK;
  }
};

}  // namespace qn::store::testing
