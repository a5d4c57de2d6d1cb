// Connection-point interfaces with Windows' IIDs and slot orders: how an object
// that raises events hands them to the sinks its clients advise.
#pragma once

#include "Unknwn.h"

// Declared ahead because IConnectionPoint names the container in a signature before the container
// is defined.
struct IConnectionPoint;
struct IConnectionPointContainer;

// One advised sink of a connection point.
struct CONNECTDATA {
  // An enumerator hands this pointer out with its own reference, which the caller must release.
  IUnknown* pUnk;
  DWORD dwCookie;
};
typedef CONNECTDATA* LPCONNECTDATA;

struct IEnumConnections : IUnknown {
  // The four IIDs here differ only in the last digit of the first field, from 284 to 287, so a
  // mix-up is easy to miss.
  static constexpr IID kIID = {0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  STDMETHOD(Next)(ULONG cConnections, LPCONNECTDATA rgcd, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cConnections) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnections** ppEnum) = 0;

 protected:
  // Protected so that nobody deletes through the interface, as lifetime belongs to Release;
  // non-virtual because a virtual destructor would add vtable slots and break the binary layout.
  ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
  static constexpr IID kIID = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  STDMETHOD(GetConnectionInterface)(IID* pIID) = 0;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) = 0;
  // The cookie written here is what Unadvise later takes to end this one connection.
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  STDMETHOD(Unadvise)(DWORD dwCookie) = 0;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  static constexpr IID kIID = {0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cConnections) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr IID kIID = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) = 0;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// These names are references to the kIID members, so each IID value is written in one place only.
inline constexpr const IID& IID_IEnumConnections = IEnumConnections::kIID;
inline constexpr const IID& IID_IConnectionPoint = IConnectionPoint::kIID;
inline constexpr const IID& IID_IEnumConnectionPoints = IEnumConnectionPoints::kIID;
inline constexpr const IID& IID_IConnectionPointContainer = IConnectionPointContainer::kIID;
