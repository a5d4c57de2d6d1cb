// Writes and reads values for a call over one connection, driven by the typed
// descriptions alone: integers, booleans, doubles, dates, BSTRs (embedded
// NULs kept), UTF-16 strings, GUIDs, structs, VARIANTs, SAFEARRAYs of
// fixed-size elements and interface pointers. An object of this process
// travels as its object id; a proxy going back to the process it came from
// travels as that process's object id, so it arrives as the original object.
#pragma once

#include <memory>

#include "TypeLibInfo.h"
#include "WireReader.h"
#include "WireWriter.h"

namespace qn {

class Connection;

class Marshaller {
 public:
  explicit Marshaller(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {}

  // Proxy side: the [in] values of a call (argv[i] is the address of
  // parameter i), then the [out] values of its reply into the caller's places.
  HRESULT WriteInArgs(WireWriter& w, const typelib::MethodInfo& method, void** argv);
  HRESULT ReadOutArgs(WireReader& r, const typelib::MethodInfo& method, void** argv);

  // One value of `type` (its indirection ignored: `value` points at the value
  // itself). `iid` names the interface of a pointer whose type does not.
  HRESULT WriteValue(WireWriter& w, const typelib::TypeDesc& type, const void* value, const IID* iid);
  // Reads into zeroed storage; the value read is owned by the storage.
  HRESULT ReadValue(WireReader& r, const typelib::TypeDesc& type, void* value, const IID* iid);
  static void FreeValue(const typelib::TypeDesc& type, void* value);
  // The size of a value of `type`; 0 for a type that cannot travel.
  static size_t ValueSize(const typelib::TypeDesc& type);

  HRESULT MarshalInterface(WireWriter& w, IUnknown* pointer, REFIID iid);
  HRESULT UnmarshalInterface(WireReader& r, REFIID iid, void** ppv);

  HRESULT WriteVariant(WireWriter& w, const VARIANT& v);
  HRESULT ReadVariant(WireReader& r, VARIANT& v);

  // What a parameter's value is and how many of them travel.
  static typelib::TypeDesc Pointee(const typelib::ParamInfo& param);
  static bool IsArray(const typelib::ParamInfo& param);
  static bool IsPointer(const typelib::ParamInfo& param);
  // The integer value of parameter `index` (read through one pointer).
  static uint64_t IntegerArg(const typelib::MethodInfo& method, void** argv, int index);
  // The IID an interface parameter travels as (its own, or its iid_is parameter's).
  static const IID* InterfaceIid(const typelib::MethodInfo& method, const typelib::ParamInfo& param, void** argv);

 private:
  HRESULT WriteSafeArray(WireWriter& w, SAFEARRAY* array, VARTYPE elementVt);
  // IDispatch::Invoke's arguments: by-reference ones travel as values, are
  // served from storage of the stub and come back into the caller's places.
  HRESULT WriteDispParams(WireWriter& w, const DISPPARAMS& params);
  HRESULT ReadDispParams(WireReader& r, DISPPARAMS& params);
  HRESULT ReadDispParamsBack(WireReader& r, DISPPARAMS& params);
  static void FreeDispParams(DISPPARAMS& params);
  HRESULT ReadSafeArray(WireReader& r, SAFEARRAY** array, VARTYPE elementVt);

  std::shared_ptr<Connection> m_connection;
};

}  // namespace qn
