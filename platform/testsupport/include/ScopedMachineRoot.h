// Gives one test its own machine root (TARVEL_ROOT) in a fresh temporary
// directory for the object's life, and puts back the root it found.
#pragma once

#include <filesystem>
#include <string>

namespace qn::test {

class ScopedMachineRoot {
 public:
  // The prefix names the directory ("qn-<prefix>-XXXXXX") so a leftover is traceable.
  explicit ScopedMachineRoot(const std::string& prefix);
  ~ScopedMachineRoot();
  ScopedMachineRoot(const ScopedMachineRoot&) = delete;
  ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
  std::string m_previous;  // empty: none
};

}  // namespace qn::test
