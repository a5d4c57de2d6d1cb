// Late binding served from a generated description: name lookup, argument
// order and coercion, properties, defaults, by-reference and interface
// arguments, and the dispatch error codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CTestObject.h"

namespace {

// Drives a test object purely through IDispatch and checks return codes, results, the reported
// argument index and reference counts. Arguments are written in natural order, turned into
// VARIANTs and reversed for the call, and each call fills a fresh outcome that frees its result.
// Cases that need references, interfaces or arrays build the reversed argument array by hand and
// keep ownership of what they put in it. The value below is far above the argument indexes used
// here, so it shows that the error index was never written.
constexpr UINT kUntouched = 0xFFFF;

// One argument as a test writes it; turned into a VARIANT for the call.
struct Arg {
  VARTYPE vt;
  LONGLONG i = 0;
  double d = 0;
  const char16_t* s = nullptr;
};
Arg I4(LONG v) { return {VT_I4, v}; }
Arg I2(SHORT v) { return {VT_I2, v}; }
Arg R8(double v) { return {VT_R8, 0, v}; }
Arg Str(const char16_t* v) { return {VT_BSTR, 0, 0, v}; }
// True is -1, the VARIANT_TRUE bit pattern, and not 1.
Arg Bool(bool v) { return {VT_BOOL, v ? -1 : 0}; }
Arg I8(LONGLONG v) { return {VT_I8, v}; }
Arg UI4(ULONG v) { return {VT_UI4, v}; }
Arg Missing() { return {VT_ERROR, DISP_E_PARAMNOTFOUND}; }
// As an expected result this means that the value is not compared.
Arg None() { return {VT_EMPTY}; }

// A BSTR is allocated here, so the caller has to clear the VARIANT after the call.
VARIANT Make(const Arg& a) {
  VARIANT v;
  VariantInit(&v);
  v.vt = a.vt;
  switch (a.vt) {
    case VT_I4:
      v.lVal = static_cast<LONG>(a.i);
      break;
    case VT_I2:
      v.iVal = static_cast<SHORT>(a.i);
      break;
    case VT_I8:
      v.llVal = a.i;
      break;
    case VT_UI4:
      v.ulVal = static_cast<ULONG>(a.i);
      break;
    case VT_R8:
      v.dblVal = a.d;
      break;
    case VT_BOOL:
      // The number is stored as it is, which lets a test send an invalid boolean such as 1.
      v.boolVal = static_cast<VARIANT_BOOL>(a.i);
      break;
    case VT_ERROR:
      v.scode = static_cast<SCODE>(a.i);
      break;
    case VT_BSTR:
      v.bstrVal = SysAllocString(a.s);
      break;
    default:
      break;
  }
  return v;
}

// Takes the length from the BSTR itself, so embedded nulls are kept and a null BSTR gives an empty
// string.
std::u16string Text(BSTR b) { return std::u16string(b ? b : u"", SysStringLen(b)); }

void ExpectValue(const Arg& want, const VARIANT& got) {
  // The type is compared first because it decides which union member may be read. On a mismatch
  // the assertion leaves this helper, not the calling test.
  ASSERT_EQ(want.vt, got.vt);
  switch (want.vt) {
    case VT_I4:
      EXPECT_EQ(want.i, got.lVal);
      break;
    case VT_I8:
      EXPECT_EQ(want.i, got.llVal);
      break;
    case VT_UI4:
      EXPECT_EQ(static_cast<ULONG>(want.i), got.ulVal);
      break;
    case VT_R8:
      EXPECT_DOUBLE_EQ(want.d, got.dblVal);
      break;
    case VT_BOOL:
      EXPECT_EQ(want.i, got.boolVal);
      break;
    case VT_BSTR:
      EXPECT_EQ(std::u16string(want.s), Text(got.bstrVal));
      break;
    default:
      break;
  }
}

// The caller's side of a late-bound call: arguments go in rgvarg last first,
// a put's value is the named argument DISPID_PROPERTYPUT.
struct Outcome {
  HRESULT hr = E_FAIL;
  VARIANT result{};
  UINT argErr = kUntouched;
  Outcome() { VariantInit(&result); }
  // A copy would clear the same result twice.
  Outcome(const Outcome&) = delete;
  ~Outcome() { VariantClear(&result); }
};

DISPID IdOf(IDispatch* d, const char16_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // An arbitrary start value, so an id that was never written stands out.
  DISPID id = 12345;
  EXPECT_EQ(S_OK, d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  return id;
}

// The vector is passed by value, but its VARIANTs are shallow copies: strings and pointers in them
// still belong to the caller.
void InvokeById(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> rgvarg, Outcome& out, bool namedPut = true) {
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS dp{rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()), 0};
  // The value of a put is normally passed as a named argument. Setting namedPut to false leaves
  // the name out, to test callers that do not give it.
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && namedPut && !rgvarg.empty()) {
    dp.rgdispidNamedArgs = &putId;
    dp.cNamedArgs = 1;
  }
  out.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &out.result, nullptr, &out.argErr);
}

void Call(IDispatch* d, const char16_t* name, WORD flags, const std::vector<Arg>& args, Outcome& out) {
  std::vector<VARIANT> rgvarg;
  // Add(2, 3) becomes rgvarg = {3, 2}, which puts the last argument at index 0.
  for (auto it = args.rbegin(); it != args.rend(); ++it) rgvarg.push_back(Make(*it));
  InvokeById(d, IdOf(d, name), flags, rgvarg, out);
  // Invoke only borrows its arguments, so the strings made above are freed here whether or not the
  // call succeeded.
  for (VARIANT& v : rgvarg) VariantClear(&v);
}

class DispatchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Late binding keeps no reference of its own.
    EXPECT_EQ(1u, m_object.refs.load());
  }

  IDispatch* Disp() { return static_cast<ITestDerived*>(&m_object); }

  // The framework builds a new fixture for each test, so the state and the reference count start
  // afresh.
  CTestObject m_object;
};

// The arguments are in natural order, whereas argErr is an index into the reversed array.
struct CallCase {
  const char* what;
  const char16_t* name;
  WORD flags;
  std::vector<Arg> args;
  HRESULT hr;
  Arg result;
  UINT argErr;
};

TEST_F(DispatchTest, TableOfCalls) {
  const WORD method = DISPATCH_METHOD;
  const WORD propertyGet = DISPATCH_PROPERTYGET;
  // In the reversed array the first of n arguments has index n - 1, so a bad first argument
  // reports 1 for Add and 4 for the five given to Small. Scale shows its default in the numbers:
  // 1.5 alone gives 3.0, so the omitted factor is 2. The Small row adds up as 1 + 2 + 0.5 + 1 + 7
  // = 11.5.
  const std::vector<CallCase> cases = {
      {"method, name in another case", u"aDD", method, {I4(2), I4(3)}, S_OK, I4(5), kUntouched},
      {"VT_I2 arguments coerced to long", u"Add", method, {I2(2), I2(40)}, S_OK, I4(42), kUntouched},
      {"BSTR coerced to long", u"Add", method, {Str(u"40"), I4(2)}, S_OK, I4(42), kUntouched},
      {"BSTR that is no number: first argument is rgvarg[1]",
       u"Add",
       method,
       {Str(u"abc"), I4(2)},
       DISP_E_TYPEMISMATCH,
       None(),
       1},
      {"bad second argument is rgvarg[0]", u"Add", method, {I4(2), Str(u"x")}, DISP_E_TYPEMISMATCH, None(), 0},
      {"too few arguments", u"Add", method, {I4(1)}, DISP_E_BADPARAMCOUNT, None(), kUntouched},
      {"too many arguments", u"Add", method, {I4(1), I4(2), I4(3)}, DISP_E_BADPARAMCOUNT, None(), kUntouched},
      {"required argument marked missing", u"Add", method, {Missing(), I4(1)}, DISP_E_PARAMNOTOPTIONAL, None(), 1},
      {"defaultvalue used when left out", u"Scale", method, {R8(1.5)}, S_OK, R8(3.0), kUntouched},
      {"defaultvalue overridden", u"Scale", method, {R8(1.5), I4(3)}, S_OK, R8(4.5), kUntouched},
      {"defaultvalue used when marked missing", u"Scale", method, {R8(1.5), Missing()}, S_OK, R8(3.0), kUntouched},
      {"the method's failure comes back as it is",
       u"Fail",
       method,
       {I4(E_ACCESSDENIED)},
       E_ACCESSDENIED,
       None(),
       kUntouched},
      {"so does a success code", u"Fail", method, {I4(S_FALSE)}, S_FALSE, None(), kUntouched},
      {"DISPID_VALUE property through METHOD|PROPERTYGET", u"Value", method | propertyGet, {}, S_OK, I4(7), kUntouched},
      {"optional VARIANT left out", u"Given", method, {}, S_OK, Bool(false), kUntouched},
      {"optional VARIANT given", u"Given", method, {I4(0)}, S_OK, Bool(true), kUntouched},
      {"every scalar type, BSTR default",
       u"Small",
       method,
       {I2(1), I4(2), R8(0.5), R8(1.0), I4(7)},
       S_OK,
       R8(11.5),
       kUntouched},
      {"value out of range of a short",
       u"Small",
       method,
       {I4(100000), I4(2), R8(0.5), R8(1.0), I4(7)},
       DISP_E_OVERFLOW,
       None(),
       4},
      {"member of the derived interface", u"Twice", method, {I4(21)}, S_OK, I4(42), kUntouched},
      {"member of the imported base two levels up", u"Count", propertyGet, {}, S_OK, I4(7), kUntouched},
      {"automatic DISPID, 64-bit result", u"NoId", method, {}, S_OK, I8(1LL << 40), kUntouched},
      {"enum default and enum result", u"Paint", method, {}, S_OK, I4(TCBlue), kUntouched},
      {"method called as a property get",
       u"Add",
       propertyGet,
       {I4(1), I4(2)},
       DISP_E_MEMBERNOTFOUND,
       None(),
       kUntouched},
      {"put of a get-only property", u"Self", DISPATCH_PROPERTYPUT, {I4(1)}, DISP_E_MEMBERNOTFOUND, None(), kUntouched},
      {"safe array built by the object", u"Bytes", propertyGet, {}, S_OK, None(), kUntouched},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop, so a result or error index from one row cannot show up in the
    // next.
    Outcome out;
    Call(Disp(), c.name, c.flags, c.args, out);
    EXPECT_EQ(c.hr, out.hr);
    // Rows that expect kUntouched also prove that success, a wrong argument count and an unknown
    // member leave the index alone.
    EXPECT_EQ(c.argErr, out.argErr);
    if (c.result.vt != VT_EMPTY) ExpectValue(c.result, out.result);
    // Small receives five of its six inputs, and the omitted text does not affect the sum. The
    // string stored by the object is what proves that the default arrived.
    if (std::u16string(c.name) == u"Small" && SUCCEEDED(out.hr)) {
      EXPECT_EQ(u"dflt", m_object.lastText);
    }
    // An array does not fit into Arg, so the table row skips the comparison and its type and
    // length are checked here.
    if (std::u16string(c.name) == u"Bytes") {
      ASSERT_EQ(VT_ARRAY | VT_UI1, out.result.vt);
      EXPECT_EQ(3u, out.result.parray->rgsabound[0].cElements);
    }
  }
}

TEST_F(DispatchTest, PropertiesRoundTrip) {
  // The put and the expected value differ where coercion takes place, for example text "16" going
  // in and an enum number coming out.
  struct PutGet {
    const char16_t* name;
    std::vector<Arg> key;
    Arg put;
    Arg got;
  };
  const std::vector<PutGet> cases = {
      {u"Count", {}, I4(12), I4(12)},            // imported base
      {u"Name", {}, Str(u"abc"), Str(u"abc")},   // BSTR
      {u"Color", {}, Str(u"16"), I4(TCBlue)},    // enum from text
      {u"Flag", {}, I4(-1), Bool(true)},         // VARIANT_BOOL from long
      {u"Item", {Str(u"k")}, R8(2.5), R8(2.5)},  // indexed: key then value
  };
  for (const PutGet& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    std::vector<Arg> putArgs = c.key;
    // The value goes last in natural order and so ends up at rgvarg[0]. Item with key "k" and
    // value 2.5 is sent as {2.5, "k"}.
    putArgs.push_back(c.put);
    Outcome put;
    Call(Disp(), c.name, DISPATCH_PROPERTYPUT, putArgs, put);
    EXPECT_EQ(S_OK, put.hr);
    // A property put produces no value, so the result has to stay empty.
    EXPECT_EQ(VT_EMPTY, put.result.vt);
    Outcome get;
    Call(Disp(), c.name, DISPATCH_PROPERTYGET, c.key, get);
    EXPECT_EQ(S_OK, get.hr);
    ExpectValue(c.got, get.result);
  }
  // A put whose caller did not name the value still takes rgvarg[0] as the value.
  std::vector<VARIANT> value = {Make(I4(99))};
  Outcome unnamed;
  InvokeById(Disp(), IdOf(Disp(), u"Count"), DISPATCH_PROPERTYPUT, value, unnamed, false);
  EXPECT_EQ(S_OK, unnamed.hr);
  EXPECT_EQ(99, m_object.count);
  // A value the setter refuses (a VARIANT_BOOL of 1): the setter's own code.
  Outcome refused;
  // Built directly because Bool() can only produce -1 or 0. The value already has the parameter's
  // type, so it reaches the setter without conversion.
  Call(Disp(), u"Flag", DISPATCH_PROPERTYPUT, {Arg{VT_BOOL, 1}}, refused);
  EXPECT_EQ(E_INVALIDARG, refused.hr);
}

TEST_F(DispatchTest, ByReferenceArgumentsAreWrittenBack) {
  LONG a = 3;
  BSTR b = SysAllocString(u"hello");
  VARIANT args[2];
  args[1].vt = VT_BYREF | VT_I4;  // first parameter
  args[1].plVal = &a;
  args[0].vt = VT_BYREF | VT_BSTR;
  args[0].pbstrVal = &b;
  Outcome out;
  // The array is in reverse order: args[0] is the string, the second parameter, and args[1] is the
  // long.
  InvokeById(Disp(), IdOf(Disp(), u"Swap"), DISPATCH_METHOD, {args[0], args[1]}, out);
  EXPECT_EQ(S_OK, out.hr);
  // The object stores the length of "hello" in the long and builds its text from the old value 3.
  EXPECT_EQ(5, a);
  EXPECT_EQ(u"was 3", Text(b));
  // The method freed the original string and put a new one in b, so this releases the replacement.
  SysFreeString(b);

  // An in/out parameter needs a reference of its exact type.
  VARIANT byValue[2] = {Make(Str(u"x")), Make(I4(1))};
  Outcome wrong;
  InvokeById(Disp(), IdOf(Disp(), u"Swap"), DISPATCH_METHOD, {byValue[0], byValue[1]}, wrong);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, wrong.hr);
  // Parameters are converted from the first one on, so the long at rgvarg[1] is refused before the
  // string is looked at.
  EXPECT_EQ(1u, wrong.argErr);
  // Only the string needs clearing, since the long owns no memory.
  VariantClear(&byValue[0]);
}

TEST_F(DispatchTest, VariantArgumentsPassThroughAndByRefVariantIsRead) {
  VARIANT inner = Make(Str(u"deep"));
  VARIANT ref;
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &inner;
  Outcome out;
  // The by-value VARIANT parameter gets the string behind the reference, and Echo copies it. inner
  // therefore keeps its own BSTR and is cleared separately.
  InvokeById(Disp(), IdOf(Disp(), u"Echo"), DISPATCH_METHOD, {ref}, out);
  EXPECT_EQ(S_OK, out.hr);
  ExpectValue(Str(u"deep"), out.result);
  VariantClear(&inner);

  // A by-reference long is read through for a by-value parameter.
  LONG n = 20;
  VARIANT refLong;
  refLong.vt = VT_BYREF | VT_I4;
  refLong.plVal = &n;
  VARIANT two = Make(I4(2));
  Outcome sum;
  // The reference is the first parameter and stands last in the array, so the sum is 20 + 2.
  InvokeById(Disp(), IdOf(Disp(), u"Add"), DISPATCH_METHOD, {two, refLong}, sum);
  ExpectValue(I4(22), sum.result);
}

TEST_F(DispatchTest, InterfaceArgumentsAreQueriedForTheParameterType) {
  CTestObserver observer;
  VARIANT unk;
  unk.vt = VT_UNKNOWN;
  unk.punkVal = &observer;
  Outcome put;
  // The count goes from 1 to 2 when the argument is queried and to 3 when the object stores it,
  // then back to 2 when the argument list is cleared.
  InvokeById(Disp(), IdOf(Disp(), u"Observer"), DISPATCH_PROPERTYPUTREF, {unk}, put);
  EXPECT_EQ(S_OK, put.hr);
  EXPECT_EQ(&observer, m_object.observer);
  EXPECT_EQ(2u, observer.refs.load());  // the object's reference only

  {
    // The block makes the outcome release its reference to the observer before the final count is
    // checked.
    Outcome get;
    Call(Disp(), u"Observer", DISPATCH_PROPERTYGET, {}, get);
    EXPECT_EQ(S_OK, get.hr);
    ASSERT_EQ(VT_UNKNOWN, get.result.vt);  // a custom interface, not a dispatch one
    EXPECT_EQ(static_cast<IUnknown*>(&observer), get.result.punkVal);
  }

  // The object itself is no ITestObserver.
  VARIANT self;
  self.vt = VT_DISPATCH;
  // This pointer is borrowed without AddRef, so self is deliberately never cleared.
  self.pdispVal = Disp();
  Outcome refused;
  InvokeById(Disp(), IdOf(Disp(), u"Observer"), DISPATCH_PROPERTYPUTREF, {self}, refused);
  // The object's QueryInterface answers E_NOINTERFACE, which late binding reports as a type
  // mismatch at argument 0.
  EXPECT_EQ(DISP_E_TYPEMISMATCH, refused.hr);
  EXPECT_EQ(0u, refused.argErr);

  // Not an object at all.
  Outcome notObject;
  Call(Disp(), u"TakeSelf", DISPATCH_METHOD, {I4(1)}, notObject);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, notObject.hr);

  Outcome same;
  InvokeById(Disp(), IdOf(Disp(), u"TakeSelf"), DISPATCH_METHOD, {self}, same);
  // Equality holds because the queried interface pointer is the object's own ITestDerived pointer.
  ExpectValue(Bool(true), same.result);

  VARIANT null;
  null.vt = VT_DISPATCH;
  null.pdispVal = nullptr;
  Outcome none;
  InvokeById(Disp(), IdOf(Disp(), u"TakeSelf"), DISPATCH_METHOD, {null}, none);
  // A null object is a legal argument. The method runs and merely finds that it is not the same
  // object.
  EXPECT_EQ(S_OK, none.hr);
  ExpectValue(Bool(false), none.result);

  {
    Outcome selfGet;
    Call(Disp(), u"Self", DISPATCH_PROPERTYGET, {}, selfGet);
    ASSERT_EQ(VT_DISPATCH, selfGet.result.vt);  // a dual interface comes back as IDispatch
    EXPECT_EQ(Disp(), selfGet.result.pdispVal);
  }

  // The observer is a local variable and dies before the fixture's object. Without this call the
  // object's destructor would call Release on a destroyed observer.
  m_object.putref_Observer(nullptr);
  EXPECT_EQ(1u, observer.refs.load());
}

TEST_F(DispatchTest, SafeArrayArgument) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 4);
  BYTE* bytes = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&bytes));
  bytes[0] = 1;
  bytes[1] = 2;
  bytes[2] = 3;
  bytes[3] = 250;
  SafeArrayUnaccessData(sa);
  VARIANT arr;
  arr.vt = VT_ARRAY | VT_UI1;
  arr.parray = sa;
  Outcome out;
  InvokeById(Disp(), IdOf(Disp(), u"Sum"), DISPATCH_METHOD, {arr}, out);
  EXPECT_EQ(S_OK, out.hr);
  // The bytes add up to 1 + 2 + 3 + 250 = 256, one more than a byte can hold, so a sum kept in a
  // byte would show as 0.
  ExpectValue(UI4(256), out.result);
  // The array was only lent to the call. This destroys it, which requires that the method has
  // unlocked it.
  VariantClear(&arr);

  Outcome wrong;
  Call(Disp(), u"Sum", DISPATCH_METHOD, {I4(1)}, wrong);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, wrong.hr);
}

TEST_F(DispatchTest, NamesAndMembersThatDoNotExist) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"count"), const_cast<LPOLESTR>(u"newVal")};
  // Zeros differ from both expected values, so the checks below prove that each entry was written.
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(DISP_E_UNKNOWNNAME, Disp()->GetIDsOfNames(IID_NULL, names, 2, 0, ids));
  EXPECT_EQ(1, ids[0]);  // the member is found; parameter names are not
  EXPECT_EQ(DISPID_UNKNOWN, ids[1]);

  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Nothing")};
  DISPID id = 0;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, Disp()->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id));
  EXPECT_EQ(DISPID_UNKNOWN, id);
  // IDispatch's own methods are not dispatch members.
  LPOLESTR invoke[] = {const_cast<LPOLESTR>(u"Invoke")};
  EXPECT_EQ(DISP_E_UNKNOWNNAME, Disp()->GetIDsOfNames(IID_NULL, invoke, 1, 0, &id));
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, Disp()->GetIDsOfNames(IID_ITestDerived, names, 1, 0, &id));

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // A null argument array is valid here because both counts are zero.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            Disp()->Invoke(4242, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
  // The methods of IUnknown and IDispatch are described with DISPID_UNKNOWN, so this id would find
  // one of them if the search did not stop before those interfaces.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            Disp()->Invoke(DISPID_UNKNOWN, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
            Disp()->Invoke(1, IID_ITestBase, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, Disp()->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result, nullptr, nullptr));

  // Named arguments other than a put's value are refused.
  VARIANT arg = Make(I4(1));
  // An id other than DISPID_PROPERTYPUT, used on a method call, so the named argument is refused
  // on both grounds.
  DISPID named = 0;
  DISPPARAMS withName{&arg, &named, 1, 1};
  EXPECT_EQ(DISP_E_NONAMEDARGS,
            Disp()->Invoke(IdOf(Disp(), u"Twice"), IID_NULL, 0, DISPATCH_METHOD, &withName, &result, nullptr, nullptr));
  // The calls above all failed before a method ran, so nothing has been written to the result.
  EXPECT_EQ(VT_EMPTY, result.vt);
}

TEST_F(DispatchTest, ResultMayBeOmittedAndTypeInfoIsNotHandedOut) {
  m_object.name = u"kept";
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The BSTR the getter allocates is freed although nobody takes it.
  EXPECT_EQ(S_OK,
            Disp()->Invoke(IdOf(Disp(), u"Name"), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr));
  UINT count = 0;
  EXPECT_EQ(S_OK, Disp()->GetTypeInfoCount(&count));
  EXPECT_EQ(1u, count);
  // Starts as a non-null pointer that is never dereferenced, so the last check shows that
  // GetTypeInfo sets it to null although it fails.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
  EXPECT_EQ(E_NOTIMPL, Disp()->GetTypeInfo(0, 0, &info));
  EXPECT_EQ(nullptr, info);
}

}  // namespace
