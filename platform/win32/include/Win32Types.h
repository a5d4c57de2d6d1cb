// Basic Win32 types, result codes and structures, laid out as Windows lays them.
// Every other platform header and all system code build on these names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

// ---------------------------------------------------------------------------
// Integer and character types (Windows LONG is 32-bit; Linux long is not).
// System text is UTF-16: wchar_t is 32-bit here and never carries it.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
// Use LONG and DWORD where a structure or file format needs 32 bits. The native long is 64-bit on
// 64-bit Linux and would move every field after it.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef uint64_t DWORD64;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
// Pointer-sized despite the DWORD in its name: 8 bytes in a 64-bit build. Storing one in a DWORD
// drops the upper half of an address.
typedef ULONG_PTR DWORD_PTR;
typedef size_t SIZE_T;
// Plain char is signed on x86-64 Linux but unsigned on ARM64 Linux, so byte values above 127
// should go through BYTE or UCHAR before they are compared or widened.
typedef char CHAR;
typedef unsigned char UCHAR;
// Text literals for this type need the u"..." prefix; an L"..." literal has wchar_t units and does
// not convert.
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef ULONG* PULONG;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
// Signed on purpose: the top bit is the severity, so a failure is a negative number and SUCCEEDED
// and FAILED need only look at the sign.
typedef LONG HRESULT;
typedef DWORD LCID;

// Locale ids and flags. The system formats locale-independently; these exist so
// calls keep their Windows arguments.
constexpr LCID LANG_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LANG_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_INVARIANT = 0x007F;
constexpr DWORD LOCALE_NOUSEROVERRIDE = 0x80000000u;

#ifndef TRUE
// BOOL is a plain integer, so any nonzero value counts as true. Test a result against FALSE or in
// a condition; comparing with TRUE misses values such as 2.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Counts UTF-16 units including the terminating NUL, so a buffer of this size holds a path of at
// most 259 units.
#define MAX_PATH 260
// Has the same bits as WAIT_FAILED, but this one is a timeout passed in and the other a result
// handed back.
#define INFINITE 0xFFFFFFFFu

// COM method declaration shapes, so that interfaces read as they do on Windows.
#define STDMETHODCALLTYPE
// The parameter list follows the macro: STDMETHOD(Close)(DWORD flags) = 0 becomes virtual HRESULT
// Close(DWORD flags) = 0. STDMETHOD_ does the same for a method with another return type.
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
// For the definition outside the class, where the virtual keyword may not be repeated.
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type

// ---------------------------------------------------------------------------
// HRESULT helpers.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// The low 16 bits: 0x80070005 gives 5, which is ERROR_ACCESS_DENIED.
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The mask also removes the sign bits that shifting a negative HRESULT brings in: 0x80070005
// shifts to 0xFFFF8007, and masking leaves 7, FACILITY_WIN32.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_NULL 0
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
// Codes of this facility are defined by the interface that returns them, so the same number can
// mean different things from two interfaces.
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
// The parts are made unsigned before shifting so that severity 1 reaches bit 31 without signed
// overflow: (1, 7, 5) gives 0x80070005. Nothing is masked, so a code above 0xFFFF would spill into
// the facility bits.
#define MAKE_HRESULT(sev, fac, code)                                                             \
  static_cast<HRESULT>((static_cast<uint32_t>(sev) << 31) | (static_cast<uint32_t>(fac) << 16) | \
                       static_cast<uint32_t>(code))

constexpr HRESULT HRESULT_FROM_WIN32(uint32_t x) {
  // Read as signed, zero and values with the top bit set are passed through: ERROR_SUCCESS stays
  // S_OK, and a value that already is a failed HRESULT is not wrapped twice. Any other code keeps
  // its low 16 bits and gains facility 7 and the failure bit, so 2 becomes 0x80070002.
  return static_cast<int32_t>(x) <= 0 ? static_cast<HRESULT>(x)
                                      : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Common HRESULTs.
constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED accepts it just like S_OK. A caller that must tell the two apart has to
// compare with S_OK itself.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// This and the next three equal HRESULT_FROM_WIN32 of codes 5, 6, 14 and 87, so a wrapped Win32
// error compares equal to them. Out of memory wraps ERROR_OUTOFMEMORY (14); a wrapped
// ERROR_NOT_ENOUGH_MEMORY (8) is a different value.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80080008u);
constexpr HRESULT NTE_BAD_KEY_STATE = static_cast<HRESULT>(0x8009000Bu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);
constexpr HRESULT REGDB_E_IIDNOTREG = static_cast<HRESULT>(0x80040155u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT RPC_E_CALL_REJECTED = static_cast<HRESULT>(0x80010001u);
constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = static_cast<HRESULT>(0x8001010Au);
// The _HR suffix keeps the wrapped form apart from the bare Win32 code of the same name: 0x6F4 is
// 1780, RPC_X_NULL_REF_POINTER. The two RPC_S_..._HR values below pair up with 1722 and 1726 in
// the same way.
constexpr HRESULT RPC_X_NULL_REF_POINTER_HR = static_cast<HRESULT>(0x800706F4u);
constexpr HRESULT CO_E_NOT_SUPPORTED = static_cast<HRESULT>(0x80004021u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_SERVERFAULT = static_cast<HRESULT>(0x80010105u);
constexpr HRESULT RPC_E_INVALID_DATA = static_cast<HRESULT>(0x8001000Fu);
constexpr HRESULT RPC_S_SERVER_UNAVAILABLE_HR = static_cast<HRESULT>(0x800706BAu);
constexpr HRESULT RPC_S_CALL_FAILED_HR = static_cast<HRESULT>(0x800706BEu);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
// Storage codes carry facility 3, with a Win32 number in the low word for many of them: here 1,
// below 5 for access denied. They do not compare equal to the facility 7 forms, so E_ACCESSDENIED
// and STG_E_ACCESSDENIED need separate tests.
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
// COM runtime: activation, apartments, connection points, streams, call context.
constexpr HRESULT CO_E_ALREADYINITIALIZED = static_cast<HRESULT>(0x800401F1u);
constexpr HRESULT CO_E_APPNOTFOUND = static_cast<HRESULT>(0x800401F5u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
// The connection point codes belong to FACILITY_ITF, so they are meaningful only as results of
// connection point calls.
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT RPC_E_CALL_COMPLETE = static_cast<HRESULT>(0x80010117u);
constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);
constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);

// Common Win32 error codes (GetLastError values).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
// A wait result as well as an error code. At 258 it lies beyond every WAIT_OBJECT_0 + i, where i
// is at most 63.
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_LOGON_FAILED = 1069;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_CIRCULAR_DEPENDENCY = 1059;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_SERVICE_DEPENDENCY_FAIL = 1068;
constexpr DWORD ERROR_SERVICE_START_HANG = 1070;
constexpr DWORD ERROR_INVALID_SERVICE_LOCK = 1071;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_DATABASE_LOCKED = 1055;
constexpr DWORD ERROR_SERVICE_DEPENDENCY_DELETED = 1075;
constexpr DWORD ERROR_DUPLICATE_SERVICE_NAME = 1078;
constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;
constexpr DWORD ERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_EVENTLOG_FILE_CORRUPT = 1500;
constexpr DWORD ERROR_INTERNAL_DB_CORRUPTION = 1358;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INVALID_SERVICE_ACCOUNT = 1057;
constexpr DWORD RPC_X_NULL_REF_POINTER = 1780;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_LOGON_FAILURE = 1326;
constexpr DWORD ERROR_NONE_MAPPED = 1332;
constexpr DWORD ERROR_NO_SUCH_DOMAIN = 1355;
constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
constexpr DWORD ERROR_INVALID_ACL = 1336;
constexpr DWORD ERROR_INVALID_SID = 1337;
constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
constexpr DWORD RPC_S_CALL_FAILED = 1726;
// Codes the Win32 base layer answers (files, waits, messages, string tables).
constexpr DWORD ERROR_INVALID_ACCESS = 12;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_CANNOT_MAKE = 82;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
// Codes of the directory, logon and naming calls.
constexpr DWORD ERROR_OPEN_FAILED = 110;
constexpr DWORD ERROR_INVALID_DOMAINNAME = 1212;
constexpr DWORD ERROR_NO_LOGON_SERVERS = 1311;
constexpr DWORD ERROR_INVALID_ACCOUNT_NAME = 1315;
constexpr DWORD ERROR_USER_EXISTS = 1316;
constexpr DWORD ERROR_NO_SUCH_USER = 1317;
constexpr DWORD ERROR_DOMAIN_EXISTS = 1356;
constexpr DWORD ERROR_LOGON_TYPE_NOT_GRANTED = 1385;
// Directory service codes are ordinary Win32 codes and still fit in 16 bits, so they survive
// wrapping: 8240 is 0x2030 and becomes 0x80072030.
constexpr DWORD ERROR_DS_NO_SUCH_OBJECT = 8240;
constexpr DWORD ERROR_DS_SERVER_DOWN = 8250;
// The same number as ERROR_NO_MORE_ITEMS. A thread whose routine returns 259 cannot be told from a
// running one by its exit code; wait on its handle instead.
constexpr DWORD STILL_ACTIVE = 259;
// Object indices therefore run from 0 to 63, which keeps WAIT_OBJECT_0 + i below WAIT_ABANDONED
// (128).
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// GUID, the identity of every interface, class, library and application.
struct GUID {
  // The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding. The ordering and the hash below read
  // the raw bytes and rely on that.
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
// IID and CLSID are other names for GUID, not distinct types: the compiler accepts one for the
// other, and functions cannot be overloaded on them.
typedef GUID CLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const GUID& REFGUID;

// Compares field by field because std::memcmp cannot run in a constant expression, and this
// operator can be used at compile time.
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// A consistent order for sorted containers, not a numeric one. On a little-endian machine Data1 =
// 0x100 is stored as 00 01 00 00 and sorts before Data1 = 1, stored as 01 00 00 00. Do not store
// or show data that depends on this order.
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// Lets a GUID, and so an IID or CLSID, be the key of an unordered container without naming a hash.
template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a, b;
    // Copied rather than read through a uint64_t pointer, since a GUID is only 4-byte aligned and
    // such a read would break the aliasing rules.
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    // The product is taken before the exclusive or and simply wraps at 64 bits. Scaling just one
    // half keeps the halves from being interchangeable, and GUIDs with two equal halves from all
    // hashing the same input, zero.
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

// The IID of an interface type: every interface declares `static constexpr IID kIID`.
template <typename I>
constexpr const IID& uuidof() {
  // The reference is to a static member, so it stays valid after the call. An interface that
  // declares no kIID of its own silently answers its base's.
  return I::kIID;
}

// ---------------------------------------------------------------------------
// Handles.
typedef void* HANDLE;
// All handle kinds are plain void*, so the compiler does not notice a module passed where an event
// or file is expected.
typedef HANDLE* PHANDLE;
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
// Not null, so a null test does not catch it. As on Windows, which of the two marks failure
// depends on the call that made the handle.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// ---------------------------------------------------------------------------
// Access rights shared by every securable object, and the security attributes
// that creation calls accept.
typedef DWORD ACCESS_MASK;
constexpr ACCESS_MASK DELETE = 0x00010000u;
constexpr ACCESS_MASK READ_CONTROL = 0x00020000u;
constexpr ACCESS_MASK WRITE_DAC = 0x00040000u;
constexpr ACCESS_MASK WRITE_OWNER = 0x00080000u;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000u;
// The four rights DELETE, READ_CONTROL, WRITE_DAC and WRITE_OWNER together. STANDARD_RIGHTS_ALL
// adds SYNCHRONIZE, 0x00100000, which makes 0x001F0000.
constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000u;
// The read, write and execute sets are the same single bit, so a granted mask does not reveal
// which of them was asked for.
constexpr ACCESS_MASK STANDARD_RIGHTS_READ = READ_CONTROL;
constexpr ACCESS_MASK STANDARD_RIGHTS_WRITE = READ_CONTROL;
constexpr ACCESS_MASK STANDARD_RIGHTS_EXECUTE = READ_CONTROL;
constexpr ACCESS_MASK STANDARD_RIGHTS_ALL = 0x001F0000u;
constexpr ACCESS_MASK MAXIMUM_ALLOWED = 0x02000000u;
// The generic rights fill the top four bits. In the Windows model they are requests that each
// object type maps to its own specific rights before access is checked.
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000u;
constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000u;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000u;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000u;

struct SECURITY_ATTRIBUTES {
  // By Windows convention the caller sets this to sizeof(SECURITY_ATTRIBUTES). That is 24 in a
  // 64-bit build, as padding surrounds the pointer's neighbours.
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* PSECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// ---------------------------------------------------------------------------
// Times.
struct FILETIME {
  // Two 32-bit halves, low half first, which gives the structure only 4-byte alignment. Join them
  // with qn::FileTimeToU64 rather than casting the pointer: high 1 and low 0 make 4294967296
  // ticks, about 429.5 seconds.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

struct SYSTEMTIME {
  WORD wYear;
  // Runs from 1 for January, unlike tm_mon of the C library, which starts at 0.
  WORD wMonth;
  // Stands before the day of the month, which matters in a brace initializer: 17 May 2024, a
  // Friday, is {2024, 5, 5, 17}. Sunday is 0.
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// Two views of the same 8 bytes. LowPart comes first, so the halves match QuadPart only on a
// little-endian machine.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    // Signed because it carries the sign of the whole: QuadPart -1 reads as LowPart 0xFFFFFFFF and
    // HighPart -1.
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    // Unsigned here, so values from 0x8000000000000000 up stay positive. Fill the halves from a
    // FILETIME one by one, as this union needs 8-byte alignment and a FILETIME does not guarantee
    // it.
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
