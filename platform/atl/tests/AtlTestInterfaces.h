// Small interfaces for the framework's tests.
#pragma once

#include "OleAuto.h"
#include "Unknwn.h"

// The order of the methods fixes the vtable that separately built libraries share, so it must not
// change on one side alone.
struct IAtlTestValue : IUnknown {
  static constexpr IID kIID = {0x5A0C61E1, 0x8F3B, 0x4C11, {0x9A, 0x41, 0x10, 0x22, 0x33, 0x44, 0x55, 0x01}};
  STDMETHOD(GetValue)(LONG* pValue) = 0;
  STDMETHOD(SetValue)(LONG value) = 0;

 protected:
  // Protected and not virtual: nobody can delete through the interface, and the destructor takes
  // no vtable slot.
  ~IAtlTestValue() = default;
};

struct IAtlTestName : IUnknown {
  static constexpr IID kIID = {0x5A0C61E1, 0x8F3B, 0x4C11, {0x9A, 0x41, 0x10, 0x22, 0x33, 0x44, 0x55, 0x02}};
  STDMETHOD(GetName)(BSTR* pName) = 0;

 protected:
  ~IAtlTestName() = default;
};

struct IAtlTestOuter : IUnknown {
  static constexpr IID kIID = {0x5A0C61E1, 0x8F3B, 0x4C11, {0x9A, 0x41, 0x10, 0x22, 0x33, 0x44, 0x55, 0x03}};
  STDMETHOD(GetInner)(IUnknown** ppInner) = 0;

 protected:
  ~IAtlTestOuter() = default;
};
