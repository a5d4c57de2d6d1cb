/*
 * Runs the registry tool as a separate process through the shell and compares exit codes and parts
 * of the output, then watches the change stamp from inside the test process. RunTool starts a new
 * process on each call, so one call's writes can reach the next only through stored data, and
 * variables set with setenv reach the tool by inheritance. The steps within a test build on each
 * other and depend on their order.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "RegistryFixture.h"

namespace {

// exitCode stays -1 when the shell cannot be started or does not exit normally, a value no
// expected code matches.
struct Result {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

// Runs tarvel-reg with the arguments (already quoted for the shell).
Result RunTool(const std::string& args, const std::string& input = "") {
  // The shell reports the status of the last command in the pipeline, so the exit code is the
  // tool's and not printf's. The '%s' format keeps percent signs and backslashes in the input
  // literal. The input stands between single quotes, so it must not contain one itself.
  std::string command = std::string("printf '%s' '") + input + "' | '" + TARVEL_REG_PATH + "' " + args + " 2>&1";
  Result r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
  // pclose waits for the shell and returns a wait status, from which the exit code has to be
  // unpacked.
  int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

using RegTool = RegistryFixture;

// The steps share one registry: values added first are queried, exported, refused an overwrite,
// replaced and deleted further down. Exit code 1 goes with a failed or cancelled operation, 2 with
// arguments the tool rejects; 4294967296 is one more than a REG_DWORD can hold.
TEST_F(RegTool, AddQueryExportDeleteRoundTrip) {
  const std::string key = "'HKLM\\Software\\Quenmar Ltd\\Tarvel'";
  struct Step {
    std::string args;
    int exitCode;
    std::string expected;  // part of the output
  } steps[] = {
      {"add " + key + " /v Service /d 'C:\\Program Files\\Tarvel\\QnTarv.exe'", 0, "completed successfully"},
      {"add " + key + " /v WizardComplete /t REG_DWORD /d 0xffffffff", 0, "completed successfully"},
      {"add " + key + "'\\Settings' /v Servers /t REG_MULTI_SZ /d 'EX1\\0EX2'", 0, ""},
      {"add " + key + "'\\Settings' /v Blob /t REG_BINARY /d 00ff10", 0, ""},
      {"add " + key + "'\\Settings' /ve /d dflt", 0, ""},
      {"query " + key, 0,
       "\nHKEY_LOCAL_MACHINE\\Software\\Quenmar Ltd\\Tarvel\n"
       "    Service    REG_SZ    C:\\Program Files\\Tarvel\\QnTarv.exe\n"
       "    WizardComplete    REG_DWORD    0xffffffff\n"
       "\nHKEY_LOCAL_MACHINE\\Software\\Quenmar Ltd\\Tarvel\\Settings\n"},
      {"query 'hklm\\software\\quenmar ltd\\tarvel' /s", 0,
       "\nHKEY_LOCAL_MACHINE\\software\\quenmar ltd\\tarvel\\Settings\n"
       "    (Default)    REG_SZ    dflt\n"
       "    Blob    REG_BINARY    00FF10\n"
       "    Servers    REG_MULTI_SZ    EX1\\0EX2\n"},
      {"query " + key + " /v wizardcomplete", 0, "WizardComplete    REG_DWORD    0xffffffff"},
      {"export " + key, 0,
       "[HKEY_LOCAL_MACHINE\\Software\\Quenmar Ltd\\Tarvel]\n"
       "\"Service\"=\"C:\\\\Program Files\\\\Tarvel\\\\QnTarv.exe\"\n"
       "\"WizardComplete\"=dword:ffffffff\n"},
      // An existing value is not overwritten without /f or a yes.
      {"add " + key + " /v Service /d other", 1, "cancelled"},
      {"add " + key + " /v Service /d other /f", 0, ""},
      {"query " + key + " /v Service", 0, "REG_SZ    other"},
      {"delete " + key + " /v Service /f", 0, "completed successfully"},
      {"query " + key + " /v Service", 1, "ERROR: The system was unable to find the specified registry key or value."},
      {"add " + key + " /v N /t REG_DWORD /d 4294967296", 2, "REG_DWORD data must be a number"},
      {"add 'HKCU\\Software' /v N", 2, "HKLM"},
      {"frobnicate", 2, "Usage:"},
      {"delete " + key + " /f", 0, ""},
      {"query " + key, 1, "unable to find"},
  };
  for (const auto& s : steps) {
    // The "n" declines the overwrite prompt; with /f the overwrite has to go through in spite of
    // it.
    Result r = RunTool(s.args, "n\n");
    EXPECT_EQ(r.exitCode, s.exitCode) << s.args << "\n" << r.output;
    EXPECT_NE(r.output.find(s.expected), std::string::npos) << s.args << "\n" << r.output;
  }
}

TEST_F(RegTool, DenyIsCheckedForTheToolsOwnIdentity) {
  EXPECT_EQ(RunTool("add 'HKLM\\Software\\Locked' /v V /d x").exitCode, 0);
  EXPECT_EQ(RunTool("deny 'HKLM\\Software\\Locked' 'TARVEL\\svc' write").exitCode, 0);
  // The deny entry names this identity, so it takes effect only for tools started while the
  // variable is set. The checks are EXPECTs, which continue after a failure, so the unsetenv below
  // is still reached.
  setenv("TARVEL_IDENTITY", "TARVEL\\svc", 1);
  Result denied = RunTool("add 'HKLM\\Software\\Locked' /v V /d y /f");
  EXPECT_EQ(denied.exitCode, 1);
  EXPECT_NE(denied.output.find("Access is denied."), std::string::npos) << denied.output;
  // Only writing was denied, so the same identity can still read the value.
  EXPECT_EQ(RunTool("query 'HKLM\\Software\\Locked' /v V").exitCode, 0);
  unsetenv("TARVEL_IDENTITY");

  // A subkey the identity may not read is listed, but not searched.
  EXPECT_EQ(RunTool("add 'HKLM\\Software\\Locked\\Secret' /v S /d x").exitCode, 0);
  EXPECT_EQ(RunTool("deny 'HKLM\\Software\\Locked\\Secret' 'TARVEL\\svc' read").exitCode, 0);
  setenv("TARVEL_IDENTITY", "TARVEL\\svc", 1);
  Result shallow = RunTool("query 'HKLM\\Software\\Locked'");
  EXPECT_EQ(shallow.exitCode, 0) << shallow.output;
  EXPECT_NE(shallow.output.find("HKEY_LOCAL_MACHINE\\Software\\Locked\\Secret"), std::string::npos) << shallow.output;
  // With /s the tool has to read inside Secret as well, so the denied read fails the whole query.
  EXPECT_EQ(RunTool("query 'HKLM\\Software\\Locked' /s").exitCode, 1);
  unsetenv("TARVEL_IDENTITY");
  EXPECT_EQ(RunTool("deny 'HKLM\\Software\\Locked' 'TARVEL\\svc' sideways").exitCode, 2);
}

TEST_F(RegTool, UnopenableDatabaseIsReportedWithItsPath) {
  // A regular file stands where the root directory should be, so no registry.db can be opened
  // beneath it.
  auto fileRoot = m_root / "file";
  { std::ofstream(fileRoot) << "x"; }
  setenv("TARVEL_ROOT", fileRoot.c_str(), 1);
  Result r = RunTool("query 'HKLM\\Software'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find((fileRoot / "registry.db").string()), std::string::npos) << r.output;
}

// Readers cache what they read until the stamp moves: it moves with every
// committed write of this process and of another, and with nothing else.
TEST_F(RegTool, TheChangeStampMovesWithEveryWriteOfThisProcessOrAnother) {
  HKEY key = Create(u"SOFTWARE\\Stamped");
  const DWORD64 first = qn::RegGetChangeStamp();
  EXPECT_NE(first, 0u);
  DWORD type = 0, size = 0;
  // A read that finds nothing must leave the stamp alone.
  EXPECT_EQ(RegQueryValueExW(key, u"missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(qn::RegGetChangeStamp(), first);

  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one), ERROR_SUCCESS);
  const DWORD64 second = qn::RegGetChangeStamp();
  EXPECT_NE(second, first);
  EXPECT_EQ(qn::RegGetChangeStamp(), second);

  // The write comes from another process while this one still holds its key open.
  ASSERT_EQ(RunTool("add 'HKLM\\SOFTWARE\\Stamped' /v w /d x").exitCode, 0);
  const DWORD64 third = qn::RegGetChangeStamp();
  EXPECT_NE(third, second);
  // The stamp must not fall back to an earlier value, or a reader still holding that one would
  // miss the change.
  EXPECT_NE(third, first);
  RegCloseKey(key);
}
