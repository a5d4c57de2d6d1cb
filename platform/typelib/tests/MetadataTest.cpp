// The generated descriptions as the marshaller and registration read them:
// registration data, slots along a chain across an imported library,
// parameter types and directions of automation and custom interfaces,
// dispinterfaces, enums and structs.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "InterfaceRegistry.h"
#include "TypelibTest.h"

namespace {

using namespace qn::typelib;

// Walks from the given interface up through its bases and answers the first match, so a redeclared
// member would hide an inherited one. The kind is part of the key because accessors of one
// property share a name: "Count" is both the get in slot 7 and the put in slot 8. The reference
// points into the description tables, not to a copy.
const MethodInfo& Method(const InterfaceInfo& info, const char* name, uint8_t kind = kInvokeFunc) {
  for (const InterfaceInfo* itf = &info; itf != nullptr; itf = itf->base) {
    for (uint16_t i = 0; i < itf->methodCount; ++i) {
      if (std::string(itf->methods[i].name) == name && itf->methods[i].invokeKind == kind) return itf->methods[i];
    }
  }
  // ADD_FAILURE records the failure without returning, which a function with a result needs: the
  // ASSERT macros work only in void functions. The first method then stands in so that the caller
  // has a valid reference, which requires the interface passed in to declare at least one method
  // itself.
  ADD_FAILURE() << "no method " << name;
  return info.methods[0];
}

TEST(TypelibMetadataTest, RegistrationDataOfTheLibraries) {
  const LibraryInfo& lib = kTypeLib_TypelibTestLib;
  EXPECT_STREQ("TypelibTestLib", lib.name);
  EXPECT_EQ(LIBID_TypelibTestLib, *lib.libid);
  // Spelled out as a literal, so the test still fails if the constant and the description change
  // together.
  EXPECT_EQ(GUID({0x4B488FBF, 0x76EE, 0x431E, {0xBF, 0xCA, 0x03, 0x77, 0x23, 0x7F, 0x78, 0xD4}}), *lib.libid);
  EXPECT_EQ(1, lib.majorVersion);
  EXPECT_EQ(0, lib.minorVersion);
  EXPECT_EQ(std::u16string(u"Typelib Test 1.0 Type Library"), lib.helpString);
  EXPECT_EQ(5, lib.interfaceCount);  // ITestObserver, ITestSimple, ITestDerived, ITestCustom, _ITestEvents

  // ASSERT rather than EXPECT, because the lines below index both entries and must not run on a
  // shorter table.
  ASSERT_EQ(2, lib.coclassCount);
  const CoclassInfo& object = lib.coclasses[0];
  EXPECT_STREQ("TestObject", object.name);
  EXPECT_EQ(CLSID_TestObject, *object.clsid);
  EXPECT_EQ(std::u16string(u"TestObject Class"), object.helpString);
  EXPECT_EQ(0, object.flags);
  ASSERT_EQ(3, object.interfaceCount);
  EXPECT_EQ(IID_ITestDerived, *object.interfaces[0].iid);
  // The default flag is kept separately for each direction: entry 0 is the default incoming
  // interface, entry 2 the default source, and entry 1 is a plain implemented one.
  EXPECT_EQ(kImplDefault, object.interfaces[0].flags);
  EXPECT_EQ(0, object.interfaces[1].flags);
  EXPECT_EQ(DIID__ITestEvents, *object.interfaces[2].iid);
  EXPECT_EQ(kImplDefault | kImplSource, object.interfaces[2].flags);
  EXPECT_EQ(kCoclassNoncreatable, lib.coclasses[1].flags);
  // A missing help string is a null pointer, not an empty text, so readers must test for null
  // before using it.
  EXPECT_EQ(nullptr, lib.coclasses[1].helpString);

  EXPECT_EQ(2, kTypeLib_TypelibTestBaseLib.majorVersion);
  EXPECT_EQ(3, kTypeLib_TypelibTestBaseLib.minorVersion);

  // Compares addresses, not contents: the lookup must hand out the very description that
  // InterfaceInfoOf names.
  EXPECT_EQ(&InterfaceInfoOf<ITestCustom>(), FindInterface(lib, IID_ITestCustom));
  EXPECT_EQ(nullptr, FindInterface(lib, IID_ITestBase));  // lives in the imported library
  EXPECT_EQ(&InterfaceInfoOf<ITestBase>(), FindInterface(kTypeLib_TypelibTestBaseLib, IID_ITestBase));
}

TEST(TypelibMetadataTest, IncludedLibrariesAreFoundByIidInTheProcess) {
  EXPECT_EQ(&InterfaceInfoOf<ITestCustom>(), LookupInterface(IID_ITestCustom));
  EXPECT_EQ(&InterfaceInfoOf<ITestBase>(), LookupInterface(IID_ITestBase));  // the imported library too
  EXPECT_EQ(&InterfaceInfoOf<_ITestEvents>(), LookupInterface(DIID__ITestEvents));
  EXPECT_EQ(&kIEnumVARIANTInfo, LookupInterface(IID_IEnumVARIANT));
  // A class identifier is not an interface identifier, so the lookup finds nothing although the
  // library describes that class.
  EXPECT_EQ(nullptr, LookupInterface(CLSID_TestObject));
  // Registering a copy again keeps the first description.
  RegisterLibrary(kTypeLib_TypelibTestLib);
  EXPECT_EQ(&InterfaceInfoOf<ITestCustom>(), LookupInterface(IID_ITestCustom));
}

TEST(TypelibMetadataTest, SlotsFollowTheChainAcrossLibraries) {
  const InterfaceInfo& base = InterfaceInfoOf<ITestBase>();
  const InterfaceInfo& simple = InterfaceInfoOf<ITestSimple>();
  const InterfaceInfo& derived = InterfaceInfoOf<ITestDerived>();
  EXPECT_EQ(&kIDispatchInfo, base.base);
  EXPECT_EQ(&base, simple.base);
  EXPECT_EQ(&simple, derived.base);
  // Slots count from the root of the chain: IUnknown takes 0 to 2 and IDispatch 3 to 6, so
  // ITestBase begins at 7. Its three slots put ITestSimple at 10, whose twenty put ITestDerived at
  // 30.
  EXPECT_EQ(7, base.firstSlot);
  EXPECT_EQ(10, simple.firstSlot);
  EXPECT_EQ(30, derived.firstSlot);
  // The count includes inherited slots: 30 before ITestDerived plus its own five.
  EXPECT_EQ(35, SlotCount(derived));
  EXPECT_EQ(kInterfaceDual | kInterfaceOleAutomation | kInterfaceNonextensible | kInterfaceDerivesFromDispatch,
            simple.flags);
  EXPECT_EQ(std::u16string(u"ITestSimple Interface"), simple.helpString);

  struct SlotCase {
    int slot;
    const char* name;
    uint8_t kind;
  };
  // The cases sit mostly on the edges of each interface's range, where a wrong first slot shows: 6
  // ends IDispatch, 7 and 9 bound ITestBase, 10 and 29 bound ITestSimple, and 34 is the last slot.
  const SlotCase slots[] = {
      {0, "QueryInterface", kInvokeFunc},      {6, "Invoke", kInvokeFunc}, {7, "Count", kInvokePropertyGet},
      {8, "Count", kInvokePropertyPut},        {9, "Reset", kInvokeFunc},  {10, "Name", kInvokePropertyGet},
      {23, "Observer", kInvokePropertyPutRef}, {29, "Small", kInvokeFunc}, {34, "Paint", kInvokeFunc},
  };
  for (const SlotCase& c : slots) {
    const MethodInfo* m = FindMethodBySlot(derived, c.slot);
    ASSERT_NE(nullptr, m) << c.slot;
    EXPECT_STREQ(c.name, m->name) << c.slot;
    EXPECT_EQ(c.kind, m->invokeKind) << c.slot;
    EXPECT_EQ(c.slot, m->slot);
  }
  // 35 equals the slot count, so it is the first number past the end.
  EXPECT_EQ(nullptr, FindMethodBySlot(derived, 35));
}

TEST(TypelibMetadataTest, DispatchIdentifiers) {
  const InterfaceInfo& simple = InterfaceInfoOf<ITestSimple>();
  EXPECT_EQ(DISPID_VALUE, Method(simple, "Value", kInvokePropertyGet).dispid);
  EXPECT_EQ(10, Method(simple, "Name", kInvokePropertyPut).dispid);
  // No id(n): 0x60000000 + level 3 (IUnknown, IDispatch, ITestBase, ITestSimple) + its ordinal 13.
  EXPECT_EQ(0x6003000D, Method(simple, "NoId").dispid);
  EXPECT_EQ(kMethodRestricted | kMethodHidden, Method(simple, "Small").flags);
  // A custom interface has no dispatch ids, so its methods carry DISPID_UNKNOWN and no thunk,
  // unlike those of ITestSimple.
  EXPECT_EQ(DISPID_UNKNOWN, Method(InterfaceInfoOf<ITestCustom>(), "Query").dispid);
  EXPECT_EQ(nullptr, Method(InterfaceInfoOf<ITestCustom>(), "Query").thunk);
  EXPECT_NE(nullptr, Method(simple, "Add").thunk);
}

TEST(TypelibMetadataTest, AutomationParameters) {
  const InterfaceInfo& simple = InterfaceInfoOf<ITestSimple>();
  const MethodInfo& scale = Method(simple, "Scale");
  ASSERT_EQ(3, scale.paramCount);
  EXPECT_EQ(kParamIn | kParamHasDefault, scale.params[1].flags);
  EXPECT_EQ(VT_I4, scale.params[1].defaultValue.vt);
  EXPECT_EQ(2, scale.params[1].defaultValue.integer);
  EXPECT_EQ(kParamOut | kParamRetval, scale.params[2].flags);
  // The kind names the value pointed to and the indirection counts the pointer: a returned double
  // is Double with indirection 1.
  EXPECT_EQ(TypeKind::Double, scale.params[2].type.kind);
  EXPECT_EQ(1, scale.params[2].type.indirection);

  const ParamInfo& text = Method(simple, "Small").params[5];
  EXPECT_EQ(std::u16string(u"dflt"), text.defaultValue.text);
  EXPECT_EQ(TypeKind::UInt64, Method(simple, "Small").params[4].type.kind);
  // An enum default is stored as its number, in the same integer field as a plain integer default.
  EXPECT_EQ(TCBlue, Method(InterfaceInfoOf<ITestDerived>(), "Paint").params[0].defaultValue.integer);

  const ParamInfo& data = Method(simple, "Sum").params[0];
  EXPECT_EQ(TypeKind::SafeArray, data.type.kind);
  // The variant type joins the array bit with the element type, here an array of bytes.
  EXPECT_EQ(VT_ARRAY | VT_UI1, data.type.vt);
  EXPECT_EQ(0, data.type.indirection);

  const ParamInfo& swapped = Method(simple, "Swap").params[1];
  EXPECT_EQ(kParamIn | kParamOut, swapped.flags);
  EXPECT_EQ(TypeKind::Bstr, swapped.type.kind);

  const ParamInfo& color = Method(simple, "Color", kInvokePropertyGet).params[0];
  EXPECT_EQ(TypeKind::Enum, color.type.kind);
  EXPECT_STREQ("TestColor", color.type.name);

  // An interface parameter names its IID; a dual one travels as VT_DISPATCH, a custom one as VT_UNKNOWN.
  const ParamInfo& source = Method(InterfaceInfoOf<ITestObserver>(), "Changed", kInvokePropertyPut).params[0];
  EXPECT_EQ(TypeKind::Interface, source.type.kind);
  EXPECT_EQ(&ITestDerived::kIID, source.type.iid);
  EXPECT_EQ(VT_DISPATCH, source.type.vt);
  const ParamInfo& observer = Method(simple, "Observer", kInvokePropertyGet).params[0];
  EXPECT_EQ(IID_ITestObserver, *observer.type.iid);
  EXPECT_EQ(VT_UNKNOWN, observer.type.vt);
  // The interface's own pointer is not counted, so the 1 is the extra level through which a getter
  // hands the pointer back.
  EXPECT_EQ(1, observer.type.indirection);
}

TEST(TypelibMetadataTest, CustomInterfaceParameters) {
  const InterfaceInfo& custom = InterfaceInfoOf<ITestCustom>();
  EXPECT_EQ(0, custom.flags);
  // Derived directly from IUnknown, so its methods start right after slots 0 to 2.
  EXPECT_EQ(3, custom.firstSlot);

  const MethodInfo& query = Method(custom, "Query");
  EXPECT_EQ(TypeKind::Guid, query.params[0].type.kind);
  EXPECT_EQ(kParamIn | kParamByConstRef, query.params[0].flags);
  EXPECT_EQ(TypeKind::Interface, query.params[1].type.kind);
  // No fixed IID: the interface is chosen at run time by the argument that iidIs points to,
  // parameter 0, which is the GUID checked above. Zero is therefore a real index here.
  EXPECT_EQ(nullptr, query.params[1].type.iid);
  EXPECT_EQ(0, query.params[1].iidIs);
  EXPECT_EQ(1, query.params[1].type.indirection);

  const MethodInfo& fill = Method(custom, "Fill");
  EXPECT_EQ(TypeKind::UInt8, fill.params[1].type.kind);
  // sizeIs and lengthIs are parameter indexes, not byte counts: parameter 0 gives the buffer's
  // capacity and parameter 2, an output, how many elements were filled.
  EXPECT_EQ(0, fill.params[1].sizeIs);
  EXPECT_EQ(2, fill.params[1].lengthIs);
  EXPECT_EQ(kParamOut, fill.params[2].flags);

  const ParamInfo& point = Method(custom, "Point").params[0];
  ASSERT_EQ(TypeKind::Struct, point.type.kind);
  const StructInfo& s = *point.type.structInfo;
  EXPECT_STREQ("TestPoint", s.name);
  // Size and offsets are compared with the compiler's own layout, since code that reaches fields
  // through the description depends on them agreeing.
  EXPECT_EQ(sizeof(TestPoint), s.size);
  ASSERT_EQ(3, s.fieldCount);
  EXPECT_EQ(offsetof(TestPoint, label), s.fields[2].offset);
  EXPECT_EQ(TypeKind::Bstr, s.fields[2].type.kind);

  EXPECT_EQ(TypeKind::WString, Method(custom, "Name").params[0].type.kind);
  EXPECT_EQ(&IStream::kIID, Method(custom, "Stream").params[0].type.iid);
  const ParamInfo& enumerator = Method(custom, "Enumerate").params[0];
  EXPECT_EQ(&IEnumVARIANT::kIID, enumerator.type.iid);
  EXPECT_EQ(kParamOut | kParamRetval, enumerator.flags);
  EXPECT_EQ(0, Method(custom, "Progress").paramCount);

  // The standard interfaces are described alike.
  const MethodInfo* next = FindMethodBySlot(kIEnumVARIANTInfo, 3);
  ASSERT_NE(nullptr, next);
  EXPECT_STREQ("Next", next->name);
  EXPECT_EQ(0, next->params[1].sizeIs);
  EXPECT_EQ(2, next->params[1].lengthIs);
  EXPECT_EQ(0, FindMethodBySlot(kIUnknownInfo, 0)->params[1].iidIs);
}

TEST(TypelibMetadataTest, DispinterfaceEnumsAndStructs) {
  const InterfaceInfo& events = InterfaceInfoOf<_ITestEvents>();
  EXPECT_EQ(kInterfaceDispatchOnly | kInterfaceOleAutomation | kInterfaceDerivesFromDispatch, events.flags);
  EXPECT_EQ(&kIDispatchInfo, events.base);
  EXPECT_EQ(6002, _ITestEvents::DISPID_QuerySourceName);
  EXPECT_EQ(6103, _ITestEvents::DISPID_Warning);
  const MethodInfo& query = Method(events, "QuerySourceName");
  // Dispinterface members have no vtable slot and are identified by dispid; -1 marks that.
  EXPECT_EQ(-1, query.slot);
  EXPECT_EQ(6002, query.dispid);
  EXPECT_EQ(kParamIn | kParamOut, query.params[2].flags);
  EXPECT_EQ(nullptr, query.result);
  const MethodInfo& ask = Method(events, "Ask");
  // In a dispinterface the return value is described by result, apart from the parameters, and a
  // method returning nothing has a null result, as QuerySourceName shows.
  ASSERT_NE(nullptr, ask.result);
  EXPECT_EQ(TypeKind::Bool, ask.result->type.kind);
  const MethodInfo& count = Method(events, "Count", kInvokePropertyGet);
  EXPECT_EQ(1, count.dispid);
  EXPECT_EQ(TypeKind::Int32, count.result->type.kind);

  EXPECT_EQ(-2, TCNegative);
  EXPECT_EQ(1, TCGreen);
  const EnumInfo& colors = *kTypeLib_TypelibTestBaseLib.enums[0];
  EXPECT_STREQ("TestColor", colors.name);
  ASSERT_EQ(4, colors.valueCount);
  EXPECT_STREQ("TCBlue", colors.values[2].name);
  // The value is independent of the position: entry 2 holds 16.
  EXPECT_EQ(0x10, colors.values[2].value);
  EXPECT_EQ(1, kTypeLib_TypelibTestBaseLib.structCount);
}

}  // namespace
