// A service's record in the registry, as Windows keeps it under
// HKLM\SYSTEM\CurrentControlSet\Services\<name>: Type, Start, ErrorControl,
// ImagePath (REG_EXPAND_SZ), DisplayName, DependOnService and DependOnGroup
// (REG_MULTI_SZ), ObjectName, Description. The manager reads and writes
// records as SYSTEM, whoever calls it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Registry.h"
#include "Win32Types.h"

namespace qn::svc {

struct ServiceRecord {
  std::u16string name;  // as the record's key is spelled
  DWORD type = 0;
  DWORD start = 0;
  DWORD errorControl = 0;
  std::u16string imagePath;
  std::u16string displayName;
  std::u16string loadOrderGroup;
  std::vector<std::u16string> dependencies;       // services
  std::vector<std::u16string> groupDependencies;  // load-order groups, without the '+'
  std::u16string objectName;                      // "LocalSystem" when none was given
  std::optional<std::u16string> description;
};

inline constexpr std::u16string_view kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

// The name compared without case.
std::u16string Fold(std::u16string_view name);

// The record of a service (a key with a Type of a Windows service), or none.
std::optional<ServiceRecord> ReadRecord(std::u16string_view name);
// Only the Type of that record: what a status query needs, asked often.
std::optional<DWORD> ReadRecordType(std::u16string_view name);
// Writes every value of the record (the key made if missing); a value the
// record does not hold is deleted. Answers the registry's error.
LSTATUS WriteRecord(const ServiceRecord& record);
LSTATUS DeleteRecord(std::u16string_view name);
// The names of every service record, sorted.
std::vector<std::u16string> ListRecords();

// HKLM\SYSTEM\CurrentControlSet\Control\ServicesPipeTimeout (milliseconds,
// default 30000): how long the manager waits for a service process to
// connect and for a control's answer.
DWORD PipeTimeoutMs();

// A double-NUL list ("a\0b\0\0") as names; false when the list ends
// without its empty name within the bound of a name's length.
bool ParseNameList(const char16_t* list, std::vector<std::u16string>& names);

}  // namespace qn::svc
