// Storage and object interfaces of the COM runtime with Windows' IIDs and slot
// orders: streams, the global interface table and runnable objects.
#pragma once

#include "Unknwn.h"

struct IBindCtx;
typedef IBindCtx* LPBINDCTX;

// Seek origins, commit flags, lock types and Stat flags of IStream.
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGC : DWORD { STGC_DEFAULT = 0, STGC_OVERWRITE = 1, STGC_ONLYIFCURRENT = 2 };
enum LOCKTYPE : DWORD { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;

// What IStream::Stat reports; pwcsName is allocated with CoTaskMemAlloc.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  static constexpr IID kIID = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  static constexpr IID kIID = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) = 0;
  STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
  STDMETHOD(Commit)(DWORD grfCommitFlags) = 0;
  STDMETHOD(Revert)() = 0;
  STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  STDMETHOD(Clone)(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
typedef IStream* LPSTREAM;

// The process-wide table that hands an interface pointer from one thread (or,
// with remoting, one apartment) to another by cookie.
struct IGlobalInterfaceTable : IUnknown {
  static constexpr IID kIID = {0x00000146, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
  STDMETHOD(RevokeInterfaceFromGlobal)(DWORD dwCookie) = 0;
  STDMETHOD(GetInterfaceFromGlobal)(DWORD dwCookie, REFIID riid, void** ppv) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};

struct IRunnableObject : IUnknown {
  static constexpr IID kIID = {0x00000126, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  STDMETHOD(GetRunningClass)(LPCLSID lpClsid) = 0;
  STDMETHOD(Run)(LPBINDCTX pbc) = 0;
  STDMETHOD_(BOOL, IsRunning)() = 0;
  STDMETHOD(LockRunning)(BOOL fLock, BOOL fLastUnlockCloses) = 0;
  STDMETHOD(SetContainedObject)(BOOL fContained) = 0;

 protected:
  ~IRunnableObject() = default;
};

// What a single-threaded apartment's thread says about the calls that reach
// it (HandleInComingCall) and about its own calls that were refused
// (RetryRejectedCall). MessagePending is part of the interface; this runtime
// holds every other GUI event until a call returns, so it is never asked.
struct INTERFACEINFO {
  IUnknown* pUnk;
  IID iid;
  WORD wMethod;
};
typedef INTERFACEINFO* LPINTERFACEINFO;
typedef DWORD HTASK;

enum CALLTYPE : DWORD {
  CALLTYPE_TOPLEVEL = 1,
  CALLTYPE_NESTED = 2,
  CALLTYPE_ASYNC = 3,
  CALLTYPE_TOPLEVEL_CALLPENDING = 4,
  CALLTYPE_ASYNC_CALLPENDING = 5,
};
enum SERVERCALL : DWORD { SERVERCALL_ISHANDLED = 0, SERVERCALL_REJECTED = 1, SERVERCALL_RETRYLATER = 2 };
enum PENDINGTYPE : DWORD { PENDINGTYPE_TOPLEVEL = 1, PENDINGTYPE_NESTED = 2 };
enum PENDINGMSG : DWORD { PENDINGMSG_CANCELCALL = 0, PENDINGMSG_WAITNOPROCESS = 1, PENDINGMSG_WAITDEFPROCESS = 2 };

struct IMessageFilter : IUnknown {
  static constexpr IID kIID = {0x00000016, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  STDMETHOD_(DWORD, HandleInComingCall)
  (DWORD dwCallType, HTASK htaskCaller, DWORD dwTickCount, LPINTERFACEINFO lpInterfaceInfo) = 0;
  STDMETHOD_(DWORD, RetryRejectedCall)(HTASK htaskCallee, DWORD dwTickCount, DWORD dwRejectType) = 0;
  STDMETHOD_(DWORD, MessagePending)(HTASK htaskCallee, DWORD dwTickCount, DWORD dwPendingType) = 0;

 protected:
  ~IMessageFilter() = default;
};
typedef IMessageFilter* LPMESSAGEFILTER;

// The incoming call a server thread is serving (CoGetCallContext): its
// client's blanket and impersonation. Valid only while that call lasts; after
// it every method answers RPC_E_CALL_COMPLETE (IsImpersonating FALSE).
struct IServerSecurity : IUnknown {
  static constexpr IID kIID = {0x0000013E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // Every out-argument may be null. *pPrivs is the client's account name
  // ("DOMAIN\user"), owned by the call context.
  STDMETHOD(QueryBlanket)
  (DWORD* pAuthnSvc, DWORD* pAuthzSvc, OLECHAR** pServerPrincName, DWORD* pAuthnLevel, DWORD* pImpLevel, void** pPrivs,
   DWORD* pCapabilities) = 0;
  STDMETHOD(ImpersonateClient)() = 0;
  STDMETHOD(RevertToSelf)() = 0;
  STDMETHOD_(BOOL, IsImpersonating)() = 0;

 protected:
  ~IServerSecurity() = default;
};

inline constexpr const IID& IID_ISequentialStream = ISequentialStream::kIID;
inline constexpr const IID& IID_IStream = IStream::kIID;
inline constexpr const IID& IID_IGlobalInterfaceTable = IGlobalInterfaceTable::kIID;
inline constexpr const IID& IID_IRunnableObject = IRunnableObject::kIID;
inline constexpr const IID& IID_IMessageFilter = IMessageFilter::kIID;
inline constexpr const IID& IID_IServerSecurity = IServerSecurity::kIID;
