// The manager's calls on records and handles: open, create, change, query,
// delete, close, and the database lock.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "BuiltinServices.h"
#include "Directory.h"
#include "DirectoryError.h"
#include "DpApi.h"
#include "FormatMessage.h"
#include "LastError.h"
#include "NamingApi.h"
#include "ProcessInfo.h"
#include "Error.h"
#include "ScHandles.h"
#include "ServiceAccount.h"
#include "ServiceManager.h"
#include "ServiceRecord.h"
#include "ServiceRuntime.h"
#include "WideString.h"
#include "WinSvc.h"

namespace qn::svc {
namespace {

// Counted in UTF-16 units. It bounds service names in ValidName and display names in the create
// and change calls.
constexpr size_t kMaxNameLength = 256;

// Rights of anyone who is not an administrator.
constexpr ACCESS_MASK kManagerReadAccess =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
// Beyond reading, anyone may interrogate a service and send it user-defined controls. Start, stop,
// pause, configuration changes and DELETE are absent, so a request naming one of them is refused
// to a non-administrator.
constexpr ACCESS_MASK kServiceReadAccess = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                           SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;

// What the generic rights stand for on one kind of object. Grant swaps them for these specific
// bits, so the access kept in a handle can be tested later with a plain mask.
struct GenericMapping {
  ACCESS_MASK read, write, execute, all;
};
// GENERIC_READ stays within kManagerReadAccess, so anyone may ask for it. GENERIC_EXECUTE brings
// SC_MANAGER_LOCK, which is outside that set, so a non-administrator asking for it is refused.
constexpr GenericMapping kManagerMapping{
    STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
    STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK, SC_MANAGER_ALL_ACCESS};
// The last member is also the ceiling for administrators in Grant. It includes DELETE, which
// DeleteService requires and which the read, write and execute mappings do not give.
constexpr GenericMapping kServiceMapping{
    STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
        SERVICE_ENUMERATE_DEPENDENTS,
    STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS};

// The access granted for a request, or none (ERROR_ACCESS_DENIED) when the
// caller may not have all of it.
std::optional<ACCESS_MASK> Grant(ACCESS_MASK desired, const GenericMapping& mapping, ACCESS_MASK readAccess) {
  // The caller's identity matters only here, when a handle is made. Later calls test the access
  // stored in the handle and do not ask again who is calling.
  const bool administrator = ThreadIdentity::Current().IsAdministrator();
  // These bits are requests rather than rights. Left in, they would count as rights outside the
  // allowed set and make the check at the end refuse every generic request.
  ACCESS_MASK wanted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (desired & GENERIC_READ) wanted |= mapping.read;
  if (desired & GENERIC_WRITE) wanted |= mapping.write;
  if (desired & GENERIC_EXECUTE) wanted |= mapping.execute;
  if (desired & GENERIC_ALL) wanted |= mapping.all;
  const ACCESS_MASK allowed = administrator ? mapping.all : readAccess;
  // Adds just what the caller may have, so this bit alone never causes a refusal. Specific rights
  // asked for beside it still can.
  if (desired & MAXIMUM_ALLOWED) wanted |= allowed;
  // All or nothing. A non-administrator asking for SERVICE_QUERY_STATUS | SERVICE_START (0x4 |
  // 0x10) leaves 0x10 over and gets none, not a handle with 0x4. A request of 0 passes and yields
  // a grant of 0, which callers must tell apart from no grant by testing the optional and not its
  // value.
  if ((wanted & ~allowed) != 0) return std::nullopt;
  return wanted;
}

// The name becomes one component of a registry path, so separators are refused: a backslash would
// address a deeper key. Null and empty names fail too, and 256 units is the longest that passes.
bool ValidName(LPCWSTR name) {
  if (name == nullptr) return false;
  const std::u16string_view text(name);
  return !text.empty() && text.size() <= kMaxNameLength && text.find_first_of(u"\\/") == std::u16string_view::npos;
}

// Runs a call's work; a manager failure that names a file (the state table)
// becomes its error code, with the text kept for ScLastErrorMessage.
template <typename T, typename Work>
T Guarded(T failed, Work work) {
  // Only Error is turned into a code; another exception type passes through to the caller. Work
  // that fails in an expected way sets its own error with FailWith and returns normally, so its
  // result goes out unchanged.
  try {
    return work();
  } catch (const Error& e) {
    SetFailureMessage(e.what());
    return qn::FailWith(qn::Win32CodeOf(e.Result()), failed);
  }
}

// Adds delta to this process's count of open handles on a service. The process start time goes
// with the pid because a pid can be reused, and a later process with the same number must not be
// taken for this one.
void CountHandle(const std::u16string& name, int delta) {
  const pid_t self = getpid();
  Table()->CountHandle(Fold(name), self, ProcessStartTicks(self), delta);
}

// Gives null for an unknown handle and for a manager or lock handle, which callers report as
// ERROR_INVALID_HANDLE.
std::shared_ptr<ScObject> ServiceObject(SC_HANDLE handle) {
  return ScHandles::Instance().Lookup(handle, ScKind::kService);
}

// The record of a service handle (a built-in's as it stands), or none when it
// has been removed meanwhile.
std::optional<ServiceRecord> RecordOf(const ScObject& service) {
  return service.builtin ? BuiltinService(service.name) : ReadRecord(service.name);
}

// Splits a double-NUL dependency list into services and '+' groups;
// ERROR_INVALID_PARAMETER for a list without its end or a bad name.
DWORD ParseDependencies(LPCWSTR list, ServiceRecord& record) {
  // Takes "A\0+G\0\0" to dependencies {A} and groupDependencies {G}. A null list leaves both
  // empty. On a bad name the record is left partly filled, so callers pass a local record that
  // they drop on error. No name from ParseNameList is empty, which front() below relies on.
  std::vector<std::u16string> names;
  if (!ParseNameList(list, names)) return ERROR_INVALID_PARAMETER;
  record.dependencies.clear();
  record.groupDependencies.clear();
  for (const std::u16string& name : names) {
    if (name.front() == SC_GROUP_IDENTIFIERW)
      record.groupDependencies.push_back(name.substr(1));
    else if (ValidName(name.c_str()))
      record.dependencies.push_back(name);
    else
      return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

// Whether a service reaches `name` through its dependencies.
bool DependsOn(const std::u16string& start, const std::u16string& name, std::set<std::u16string>& seen) {
  // `seen` holds folded names, so the walk ends even if the stored records already form a loop,
  // and a service reached by two paths is read once. Skipping a repeat loses nothing, because a
  // first visit that had found `name` would have ended the whole search.
  if (!seen.insert(Fold(start)).second) return false;
  const std::optional<ServiceRecord> record = ReadRecord(start);
  // A dependency without a record leads nowhere, so a service may name one that does not exist
  // yet.
  if (!record) return false;
  for (const std::u16string& dependency : record->dependencies)
    if (EqualsIgnoreCase(dependency, name) || DependsOn(dependency, name, seen)) return true;
  return false;
}

// Starts from the dependencies in memory, so it works before the record is written. With B
// depending on C and C on A, giving A the dependency B goes B, C, A and returns
// ERROR_CIRCULAR_DEPENDENCY. A service naming itself is caught by the first comparison. Group
// dependencies are not followed.
DWORD CheckNoCycle(const ServiceRecord& record) {
  std::set<std::u16string> seen;
  for (const std::u16string& dependency : record.dependencies)
    if (EqualsIgnoreCase(dependency, record.name) || DependsOn(dependency, record.name, seen))
      return ERROR_CIRCULAR_DEPENDENCY;
  return ERROR_SUCCESS;
}

// ERROR_DUPLICATE_SERVICE_NAME when the display name is another service's
// name or display name, or the name another's display name.
DWORD CheckDisplayName(const ServiceRecord& record) {
  std::vector<std::u16string> others = ListRecords();
  for (const std::u16string& builtin : BuiltinServiceNames()) others.push_back(builtin);
  for (const std::u16string& otherName : others) {
    // The service's own record is passed over. Otherwise a change that keeps the display name
    // would collide with the stored copy of itself.
    if (EqualsIgnoreCase(otherName, record.name)) continue;
    const std::optional<ServiceRecord> other =
        BuiltinService(otherName) ? BuiltinService(otherName) : ReadRecord(otherName);
    if (!other) continue;
    // Names and display names share one space. If service A is displayed as Beta, then a new
    // service named Beta, or one displayed as A or Beta, is refused.
    if (EqualsIgnoreCase(otherName, record.displayName) || EqualsIgnoreCase(other->displayName, record.displayName) ||
        EqualsIgnoreCase(other->displayName, record.name))
      return ERROR_DUPLICATE_SERVICE_NAME;
  }
  return ERROR_SUCCESS;
}

// Checks the three numeric settings, with SERVICE_NO_CHANGE passing each test so that
// ChangeServiceConfigW can use it. CreateServiceW has no old value to keep and turns
// SERVICE_NO_CHANGE away before it calls this.
DWORD CheckTypes(DWORD type, DWORD start, DWORD errorControl, const std::u16string& account) {
  if (type != SERVICE_NO_CHANGE) {
    // The interactive flag is masked off first, then exactly one of the two Win32 types must
    // remain. Own and share together fail, and so do the driver types. The flag itself is accepted
    // only with the LocalSystem account.
    const DWORD base = type & ~SERVICE_INTERACTIVE_PROCESS;
    if (base != SERVICE_WIN32_OWN_PROCESS && base != SERVICE_WIN32_SHARE_PROCESS) return ERROR_INVALID_PARAMETER;
    if ((type & SERVICE_INTERACTIVE_PROCESS) && !IsLocalSystem(account)) return ERROR_INVALID_PARAMETER;
  }
  // Leaves automatic (2), manual (3) and disabled (4). The boot and system starts, 0 and 1, belong
  // to drivers.
  if (start != SERVICE_NO_CHANGE && (start > SERVICE_DISABLED || start < SERVICE_AUTO_START))
    return ERROR_INVALID_PARAMETER;
  if (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Keeps the password protected with the machine's key; none for the built-in
// accounts, which have no password.
DWORD StorePassword(const ServiceRecord& record, LPCWSTR password) {
  const std::u16string fold = Fold(record.name);
  if (IsBuiltinAccount(record.objectName)) {
    // Clears a password kept from an earlier account, so moving a service to a built-in account
    // leaves no old secret behind.
    Table()->SetSecret(fold, nullptr);
    return ERROR_SUCCESS;
  }
  // A null password keeps what is stored, so other settings can be changed without giving it
  // again.
  if (password == nullptr) return ERROR_SUCCESS;
  // The length is in bytes and leaves out the NUL, so "abc" gives 6 and whoever unprotects the
  // blob must go by its size. The cast only satisfies DATA_BLOB's non-const pointer; the input is
  // not written to.
  DATA_BLOB in{static_cast<DWORD>(StrLen(password) * sizeof(char16_t)),
               reinterpret_cast<BYTE*>(const_cast<char16_t*>(password))};
  DATA_BLOB out{};
  // LOCAL_MACHINE ties the blob to the computer and not to the calling user, so a process under
  // another account can unprotect it. UI_FORBIDDEN makes the call fail where it would otherwise
  // prompt.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN,
                        &out))
    return GetLastError();
  const std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
  // The API allocated the output, so LocalFree must release it; the vector above holds its own
  // copy.
  LocalFree(out.pbData);
  Table()->SetSecret(fold, &blob);
  return ERROR_SUCCESS;
}

SC_HANDLE NewServiceHandle(const std::u16string& name, ACCESS_MASK access, bool builtin) {
  auto object = std::make_shared<ScObject>();
  object->kind = ScKind::kService;
  object->access = access;
  object->name = name;
  object->builtin = builtin;
  // Each handle counted here is matched by the -1 in CloseServiceHandle. Both skip built-ins, and
  // they must go on agreeing, or the count would drift.
  if (!builtin) CountHandle(name, +1);
  return static_cast<SC_HANDLE>(ScHandles::Instance().Insert(std::move(object)));
}

// Packs texts after a structure: each lands at `cursor`, which moves on.
class Packer {
 public:
  explicit Packer(BYTE* cursor) : m_cursor(reinterpret_cast<char16_t*>(cursor)) {}
  LPWSTR Put(const std::u16string& text) {
    LPWSTR at = m_cursor;
    // Copies by size and not up to the first NUL, so a dependency list with NULs inside survives
    // whole. There is no bounds check: the caller must have sized the buffer for size() + 1 units
    // per text.
    std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    m_cursor += text.size() + 1;
    return at;
  }

 private:
  char16_t* m_cursor;
};

// The reverse of ParseDependencies, with services first and groups after, whatever order they were
// given in. For {A} and {G} it holds "A\0+G\0", 5 units, and Packer::Put adds the closing NUL.
// Without dependencies it is empty and packs as a single NUL.
std::u16string DependencyList(const ServiceRecord& record) {
  std::u16string list;
  for (const std::u16string& name : record.dependencies) list += name + u'\0';
  for (const std::u16string& group : record.groupDependencies) list += SC_GROUP_IDENTIFIERW + group + u'\0';
  return list;  // packed with one more NUL: the list's end
}

}  // namespace
}  // namespace qn::svc

using namespace qn::svc;

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
  // Only the local machine is served. A null or empty name means this one, and otherwise the name,
  // with or without leading backslashes, must match the NetBIOS name regardless of case. On
  // success `size` is the length without the NUL, as the view needs.
  if (lpMachineName != nullptr && *lpMachineName != u'\0') {
    std::u16string machine(lpMachineName);
    if (machine.starts_with(u"\\\\")) machine.erase(0, 2);
    char16_t computer[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameNetBIOS, computer, &size) ||
        !qn::EqualsIgnoreCase(machine, std::u16string_view(computer, size)))
      return qn::FailWith<SC_HANDLE>(RPC_S_SERVER_UNAVAILABLE, nullptr);
  }
  if (lpDatabaseName != nullptr && !qn::EqualsIgnoreCase(lpDatabaseName, SERVICES_ACTIVE_DATABASEW))
    return qn::FailWith<SC_HANDLE>(ERROR_DATABASE_DOES_NOT_EXIST, nullptr);
  const std::optional<ACCESS_MASK> granted = Grant(dwDesiredAccess, kManagerMapping, kManagerReadAccess);
  if (!granted) return qn::FailWith<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  return Guarded<SC_HANDLE>(nullptr, [&] {
    Table();  // a damaged state table fails here, naming its file
    auto object = std::make_shared<ScObject>();
    object->kind = ScKind::kManager;
    // Connecting is implied by opening, so even a request for no access yields a handle with this
    // right.
    object->access = *granted | SC_MANAGER_CONNECT;
    return static_cast<SC_HANDLE>(ScHandles::Instance().Insert(std::move(object)));
  });
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  // The caller does not say which kind the handle is, so both are tried. A lock handle matches
  // neither and gives ERROR_INVALID_HANDLE; it goes to UnlockServiceDatabase instead.
  if (ScHandles::Instance().Remove(hSCObject, ScKind::kManager)) return TRUE;
  const std::shared_ptr<ScObject> service = ScHandles::Instance().Remove(hSCObject, ScKind::kService);
  if (!service) return qn::FailWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (service->builtin) return TRUE;
  return Guarded<BOOL>(FALSE, [&] {
    // The count must drop before FinishDeletion runs, so that this handle no longer counts as open
    // when a pending deletion is considered.
    CountHandle(service->name, -1);
    FinishDeletion(service->name);
    return TRUE;
  });
}

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                         LPCWSTR lpServiceStartName, LPCWSTR lpPassword) {
  const auto manager = ScHandles::Instance().Lookup(hSCManager, ScKind::kManager);
  if (!manager) return qn::FailWith<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) return qn::FailWith<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  if (!ValidName(lpServiceName)) return qn::FailWith<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  ServiceRecord record;
  record.name = lpServiceName;
  record.displayName = lpDisplayName != nullptr && *lpDisplayName != u'\0' ? lpDisplayName : lpServiceName;
  if (record.displayName.size() > kMaxNameLength) return qn::FailWith<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  record.objectName =
      lpServiceStartName != nullptr && *lpServiceStartName != u'\0' ? lpServiceStartName : u"LocalSystem";
  // A tag request is refused along with bad values, as load order tags are not kept;
  // QueryServiceConfigW reports 0 for them.
  if (dwServiceType == SERVICE_NO_CHANGE || dwStartType == SERVICE_NO_CHANGE || dwErrorControl == SERVICE_NO_CHANGE ||
      CheckTypes(dwServiceType, dwStartType, dwErrorControl, record.objectName) != ERROR_SUCCESS ||
      lpBinaryPathName == nullptr || *lpBinaryPathName == u'\0' || lpdwTagId != nullptr)
    return qn::FailWith<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  record.type = dwServiceType;
  record.start = dwStartType;
  record.errorControl = dwErrorControl;
  record.imagePath = lpBinaryPathName;
  record.loadOrderGroup = lpLoadOrderGroup != nullptr ? lpLoadOrderGroup : u"";
  if (const DWORD error = ParseDependencies(lpDependencies, record)) return qn::FailWith<SC_HANDLE>(error, nullptr);
  if (!AccountExists(record.objectName)) return qn::FailWith<SC_HANDLE>(ERROR_INVALID_SERVICE_ACCOUNT, nullptr);
  // Settled before anything is written, so a caller refused the access it wants does not leave a
  // new service behind.
  const std::optional<ACCESS_MASK> granted = Grant(dwDesiredAccess, kServiceMapping, kServiceReadAccess);
  if (!granted) return qn::FailWith<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);

  return Guarded<SC_HANDLE>(nullptr, [&]() -> SC_HANDLE {
    // Held until the lambda returns, so the checks and the write are one step. Without it two
    // callers could both find the name free and both create it.
    const qn::FileLock recordsLock(RecordsLockPath(), qn::FileLock::Mode::kWait);
    const std::u16string fold = Fold(record.name);
    if (BuiltinService(record.name)) return qn::FailWith<SC_HANDLE>(ERROR_SERVICE_EXISTS, nullptr);
    // Comes before the record check because a service awaiting deletion can still have its record,
    // and would then be reported as merely existing.
    if (const std::optional<ServiceState> state = Table()->Find(fold); state && state->deleted)
      return qn::FailWith<SC_HANDLE>(ERROR_SERVICE_MARKED_FOR_DELETE, nullptr);
    if (ReadRecord(record.name)) return qn::FailWith<SC_HANDLE>(ERROR_SERVICE_EXISTS, nullptr);
    if (const DWORD error = CheckDisplayName(record)) return qn::FailWith<SC_HANDLE>(error, nullptr);
    if (const DWORD error = CheckNoCycle(record)) return qn::FailWith<SC_HANDLE>(error, nullptr);
    Table()->Remove(fold);  // a row left from before starts afresh
    if (const LSTATUS status = WriteRecord(record); status != ERROR_SUCCESS) {
      // WriteRecord stores value by value, so a failure can leave a partial key. It is removed to
      // keep a half-made service from showing up.
      DeleteRecord(record.name);
      return qn::FailWith<SC_HANDLE>(static_cast<DWORD>(status), nullptr);
    }
    Table()->Get(fold);
    // The last step that can refuse the service, so its failure takes back both the record and the
    // table row.
    if (const DWORD error = StorePassword(record, lpPassword)) {
      DeleteRecord(record.name);
      Table()->Remove(fold);
      return qn::FailWith<SC_HANDLE>(error, nullptr);
    }
    return NewServiceHandle(record.name, *granted, false);
  });
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  if (!ScHandles::Instance().Lookup(hSCManager, ScKind::kManager))
    return qn::FailWith<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  if (!ValidName(lpServiceName)) return qn::FailWith<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  const std::optional<ACCESS_MASK> granted = Grant(dwDesiredAccess, kServiceMapping, kServiceReadAccess);
  return Guarded<SC_HANDLE>(nullptr, [&]() -> SC_HANDLE {
    // Built-ins are looked up first and win over a registry record of the same name.
    std::optional<ServiceRecord> record = BuiltinService(lpServiceName);
    const bool builtin = record.has_value();
    if (!builtin) record = ReadRecord(lpServiceName);
    if (!record) return qn::FailWith<SC_HANDLE>(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
    // Tested only after the lookup, so a missing service is reported as missing even to a caller
    // who would have been denied.
    if (!granted) return qn::FailWith<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
    // Takes the name from the record and not from the caller, so the handle carries the stored
    // spelling.
    return NewServiceHandle(record->name, *granted, builtin);
  });
}

BOOL DeleteService(SC_HANDLE hService) {
  const auto service = ServiceObject(hService);
  if (!service) return qn::FailWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  // A built-in is refused even to an administrator whose handle has DELETE, since it has no record
  // to remove.
  if (!(service->access & DELETE) || service->builtin) return qn::FailWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  return Guarded<BOOL>(FALSE, [&] {
    // A second delete, or one whose record is already gone, ends here.
    if (!ReadRecord(service->name) || !Table()->MarkDeleted(Fold(service->name)))
      return qn::FailWith<BOOL>(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
    // The handle in use is normally still counted at this point. CloseServiceHandle calls
    // FinishDeletion again after lowering the count, which is what lets the deletion finish once
    // handles close.
    FinishDeletion(service->name);
    return TRUE;
  });
}

SC_LOCK LockServiceDatabase(SC_HANDLE hSCManager) {
  const auto manager = ScHandles::Instance().Lookup(hSCManager, ScKind::kManager);
  if (!manager) return qn::FailWith<SC_LOCK>(ERROR_INVALID_HANDLE, nullptr);
  if (!(manager->access & SC_MANAGER_LOCK)) return qn::FailWith<SC_LOCK>(ERROR_ACCESS_DENIED, nullptr);
  // Tries once and does not wait, so a lock held elsewhere is reported at once as
  // ERROR_SERVICE_DATABASE_LOCKED.
  auto lock = std::make_unique<qn::FileLock>(DatabaseLockPath(), qn::FileLock::Mode::kTry);
  if (!lock->Held()) return qn::FailWith<SC_LOCK>(ERROR_SERVICE_DATABASE_LOCKED, nullptr);
  auto object = std::make_shared<ScObject>();
  object->kind = ScKind::kLock;
  // The handle's object owns the file lock, which therefore lasts as long as the object does.
  object->lock = std::move(lock);
  return ScHandles::Instance().Insert(std::move(object));
}

BOOL UnlockServiceDatabase(SC_LOCK ScLock) {
  // Removing the object drops the table's reference, and the file lock is released with the last
  // one. There is no access check, as holding the lock handle is enough.
  if (!ScHandles::Instance().Remove(ScLock, ScKind::kLock))
    return qn::FailWith<BOOL>(ERROR_INVALID_SERVICE_LOCK, FALSE);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // The full query runs before the output pointer is checked, so a bad handle or missing right is
  // reported ahead of a null pointer.
  if (!QueryServiceStatusEx(hService, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                            &needed))
    return FALSE;
  if (lpServiceStatus == nullptr) return qn::FailWith<BOOL>(RPC_X_NULL_REF_POINTER, FALSE);
  // SERVICE_STATUS is laid out as the first seven DWORDs of SERVICE_STATUS_PROCESS, so copying its
  // size drops just the process id and flags.
  std::memcpy(lpServiceStatus, &status, sizeof(SERVICE_STATUS));
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
  const auto service = ServiceObject(hService);
  if (!service) return qn::FailWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (InfoLevel != SC_STATUS_PROCESS_INFO) return qn::FailWith<BOOL>(ERROR_INVALID_LEVEL, FALSE);
  if (pcbBytesNeeded == nullptr) return qn::FailWith<BOOL>(RPC_X_NULL_REF_POINTER, FALSE);
  if (!(service->access & SERVICE_QUERY_STATUS)) return qn::FailWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  // The needed size is already stored by now, so a caller can pass a size of 0 to learn it and
  // then call again.
  if (cbBufSize < sizeof(SERVICE_STATUS_PROCESS)) return qn::FailWith<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  if (lpBuffer == nullptr) return qn::FailWith<BOOL>(RPC_X_NULL_REF_POINTER, FALSE);
  return Guarded<BOOL>(FALSE, [&] {
    SERVICE_STATUS_PROCESS status{};
    if (service->builtin) {
      // A built-in is reported as running at all times, with no accepted controls and no process
      // id.
      status = {SERVICE_WIN32_SHARE_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0, 0, 0};
    } else {
      // Only the type of the record: this query is asked over and over.
      const std::optional<DWORD> type = ReadRecordType(service->name);
      const ServiceState state = CurrentState(service->name);
      status = {type.value_or(SERVICE_WIN32_OWN_PROCESS),
                state.state,
                state.controls,
                state.exitCode,
                state.specificExitCode,
                state.checkPoint,
                state.waitHint,
                static_cast<DWORD>(state.pid),
                0};
    }
    std::memcpy(lpBuffer, &status, sizeof status);
    return TRUE;
  });
}

BOOL QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize,
                         LPDWORD pcbBytesNeeded) {
  const auto service = ServiceObject(hService);
  if (!service) return qn::FailWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (pcbBytesNeeded == nullptr) return qn::FailWith<BOOL>(RPC_X_NULL_REF_POINTER, FALSE);
  if (!(service->access & SERVICE_QUERY_CONFIG)) return qn::FailWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  return Guarded<BOOL>(FALSE, [&] {
    const std::optional<ServiceRecord> record = RecordOf(*service);
    if (!record) return qn::FailWith<BOOL>(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
    const std::u16string dependencies = DependencyList(*record);
    // Counts one NUL for each of the five texts, and must match the five Put calls below. For path
    // "/a", no group, list "A\0", account LocalSystem and display name "A" that is 3 + 1 + 3 + 12
    // + 2 = 21 units, or 42 bytes after the structure.
    const size_t chars = record->imagePath.size() + 1 + record->loadOrderGroup.size() + 1 + dependencies.size() + 1 +
                         record->objectName.size() + 1 + record->displayName.size() + 1;
    const DWORD needed = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGW) + chars * sizeof(char16_t));
    *pcbBytesNeeded = needed;
    // Nothing is written to a buffer that is too small, and a null one counts as such. The size
    // needed has been given by then.
    if (lpServiceConfig == nullptr || cbBufSize < needed) return qn::FailWith<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    Packer packer(reinterpret_cast<BYTE*>(lpServiceConfig) + sizeof(QUERY_SERVICE_CONFIGW));
    lpServiceConfig->dwServiceType = record->type;
    lpServiceConfig->dwStartType = record->start;
    lpServiceConfig->dwErrorControl = record->errorControl;
    lpServiceConfig->lpBinaryPathName = packer.Put(record->imagePath);
    lpServiceConfig->lpLoadOrderGroup = packer.Put(record->loadOrderGroup);
    lpServiceConfig->dwTagId = 0;
    lpServiceConfig->lpDependencies = packer.Put(dependencies);
    lpServiceConfig->lpServiceStartName = packer.Put(record->objectName);
    lpServiceConfig->lpDisplayName = packer.Put(record->displayName);
    return TRUE;
  });
}

BOOL QueryServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
  const auto service = ServiceObject(hService);
  if (!service) return qn::FailWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION) return qn::FailWith<BOOL>(ERROR_INVALID_LEVEL, FALSE);
  if (pcbBytesNeeded == nullptr) return qn::FailWith<BOOL>(RPC_X_NULL_REF_POINTER, FALSE);
  if (!(service->access & SERVICE_QUERY_CONFIG)) return qn::FailWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  return Guarded<BOOL>(FALSE, [&] {
    const std::optional<ServiceRecord> record = RecordOf(*service);
    if (!record) return qn::FailWith<BOOL>(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
    // The text follows the structure in the same buffer: "Hi" adds 6 bytes. Without a description
    // only the structure is needed and its pointer is null.
    const DWORD needed =
        static_cast<DWORD>(sizeof(SERVICE_DESCRIPTIONW) +
                           (record->description ? (record->description->size() + 1) * sizeof(char16_t) : 0));
    *pcbBytesNeeded = needed;
    if (lpBuffer == nullptr || cbBufSize < needed) return qn::FailWith<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    auto* description = reinterpret_cast<LPSERVICE_DESCRIPTIONW>(lpBuffer);
    description->lpDescription =
        record->description ? Packer(lpBuffer + sizeof(SERVICE_DESCRIPTIONW)).Put(*record->description) : nullptr;
    return TRUE;
  });
}

BOOL ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                          LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                          LPCWSTR lpServiceStartName, LPCWSTR lpPassword, LPCWSTR lpDisplayName) {
  const auto service = ServiceObject(hService);
  if (!service) return qn::FailWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (!(service->access & SERVICE_CHANGE_CONFIG) || service->builtin)
    return qn::FailWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  // A null path keeps the old one, but an empty path is an error, since a service must have a
  // program to run.
  if (lpdwTagId != nullptr || (lpBinaryPathName != nullptr && *lpBinaryPathName == u'\0'))
    return qn::FailWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  if (lpDisplayName != nullptr && qn::StrLen(lpDisplayName) > kMaxNameLength)
    return qn::FailWith<BOOL>(ERROR_INVALID_NAME, FALSE);
  return Guarded<BOOL>(FALSE, [&] {
    // Covers everything from reading the record to writing it. WriteRecord stores every field, so
    // a change made by someone else in between would be overwritten with old values.
    const qn::FileLock recordsLock(RecordsLockPath(), qn::FileLock::Mode::kWait);
    std::optional<ServiceRecord> record = ReadRecord(service->name);
    if (!record) return qn::FailWith<BOOL>(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
    if (Table()->Get(Fold(record->name)).deleted) return qn::FailWith<BOOL>(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
    // Changes gather in a copy and are written only when all the checks have passed, so a refused
    // call leaves the stored record as it was.
    ServiceRecord changed = *record;
    // Must be set before CheckTypes, which judges the interactive flag against the account the
    // service will have. An empty account name, like an empty display name below, means no change,
    // whereas an empty load order group clears the group.
    if (lpServiceStartName != nullptr && *lpServiceStartName != u'\0') changed.objectName = lpServiceStartName;
    if (CheckTypes(dwServiceType, dwStartType, dwErrorControl, changed.objectName) != ERROR_SUCCESS)
      return qn::FailWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (dwServiceType != SERVICE_NO_CHANGE) changed.type = dwServiceType;
    if (dwStartType != SERVICE_NO_CHANGE) changed.start = dwStartType;
    if (dwErrorControl != SERVICE_NO_CHANGE) changed.errorControl = dwErrorControl;
    if (lpBinaryPathName != nullptr) changed.imagePath = lpBinaryPathName;
    if (lpLoadOrderGroup != nullptr) changed.loadOrderGroup = lpLoadOrderGroup;
    if (lpDisplayName != nullptr && *lpDisplayName != u'\0') changed.displayName = lpDisplayName;
    // Null keeps the dependencies; an empty list removes them all, because ParseDependencies
    // clears both vectors first.
    if (lpDependencies != nullptr) {
      if (const DWORD error = ParseDependencies(lpDependencies, changed)) return qn::FailWith<BOOL>(error, FALSE);
    }
    if (!AccountExists(changed.objectName)) return qn::FailWith<BOOL>(ERROR_INVALID_SERVICE_ACCOUNT, FALSE);
    if (const DWORD error = CheckDisplayName(changed)) return qn::FailWith<BOOL>(error, FALSE);
    if (const DWORD error = CheckNoCycle(changed)) return qn::FailWith<BOOL>(error, FALSE);
    if (const LSTATUS status = WriteRecord(changed); status != ERROR_SUCCESS)
      return qn::FailWith<BOOL>(static_cast<DWORD>(status), FALSE);
    if (const DWORD error = StorePassword(changed, lpPassword)) return qn::FailWith<BOOL>(error, FALSE);
    return TRUE;
  });
}

BOOL ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
  const auto service = ServiceObject(hService);
  if (!service) return qn::FailWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION) return qn::FailWith<BOOL>(ERROR_INVALID_LEVEL, FALSE);
  if (lpInfo == nullptr) return qn::FailWith<BOOL>(RPC_X_NULL_REF_POINTER, FALSE);
  if (!(service->access & SERVICE_CHANGE_CONFIG) || service->builtin)
    return qn::FailWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  const LPWSTR text = static_cast<LPSERVICE_DESCRIPTIONW>(lpInfo)->lpDescription;
  // A null text means no change and succeeds without reading the record. An empty text, handled
  // below, removes the description.
  if (text == nullptr) return TRUE;
  return Guarded<BOOL>(FALSE, [&] {
    const qn::FileLock recordsLock(RecordsLockPath(), qn::FileLock::Mode::kWait);
    std::optional<ServiceRecord> record = ReadRecord(service->name);
    if (!record) return qn::FailWith<BOOL>(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
    if (Table()->Get(Fold(record->name)).deleted) return qn::FailWith<BOOL>(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
    if (*text == u'\0')
      record->description.reset();
    else
      record->description = text;
    if (const LSTATUS status = WriteRecord(*record); status != ERROR_SUCCESS)
      return qn::FailWith<BOOL>(static_cast<DWORD>(status), FALSE);
    return TRUE;
  });
}

namespace qn {

// Merges registry services and built-ins, which come from separate sources, into one list sorted
// by name.
std::vector<std::u16string> ListServices() {
  std::vector<std::u16string> names = svc::ListRecords();
  for (const std::u16string& builtin : svc::BuiltinServiceNames()) names.push_back(builtin);
  std::sort(names.begin(), names.end(),
            [](const std::u16string& a, const std::u16string& b) { return CompareOrdinal(a, b, true) < 0; });
  return names;
}

}  // namespace qn
