// What a class writes under HKEY_CLASSES_ROOT when its server is registered.
#pragma once

#include "Win32Types.h"

// Given per class in C++ (DECLARE_REGISTRY_CLASS), written by the module
// (CAtlModule::RegisterServer) together with the module's AppID and type
// library.
struct CComClassRegistration {
  const char16_t* description;               // default value of the CLSID and ProgID keys
  const char16_t* progId;                    // "Qnm.QnTransaction.1"; null: no ProgID keys
  const char16_t* versionIndependentProgId;  // "Qnm.QnTransaction"; null: none
  const char16_t* threadingModel;            // in-process servers: "Free", "Both", "Apartment"
  bool programmable;                         // writes the "Programmable" key
};

// In the object class: its registration data, or none.
#define DECLARE_REGISTRY_CLASS(description, progId, viProgId, threadingModel)                        \
 public:                                                                                             \
  static const ::CComClassRegistration* GetClassRegistration() {                                     \
    static constexpr ::CComClassRegistration r{description, progId, viProgId, threadingModel, true}; \
    return &r;                                                                                       \
  }
#define DECLARE_REGISTRY_CLASS_NOT_PROGRAMMABLE(description, progId, viProgId, threadingModel)        \
 public:                                                                                              \
  static const ::CComClassRegistration* GetClassRegistration() {                                      \
    static constexpr ::CComClassRegistration r{description, progId, viProgId, threadingModel, false}; \
    return &r;                                                                                        \
  }
#define DECLARE_NO_REGISTRY() \
 public:                      \
  static const ::CComClassRegistration* GetClassRegistration() { return nullptr; }
