/*
 * Gives the test process a temporary machine root, joins the main thread to the multithreaded
 * apartment and registers the servers there. Adding the environment during static initialization
 * makes GoogleTest call SetUp before the first test and TearDown after the last, and hands it
 * ownership of the object.
 */
#include "LedgerlineTestMachine.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Com.h"
#include "MachineRoot.h"
#include "ServerRegistration.h"

extern "C" HRESULT DllRegisterServer();

namespace {
// Every test executable that links this file runs on a machine of its own.
[[maybe_unused]] ::testing::Environment* const kMachine =
    ::testing::AddGlobalTestEnvironment(new LedgerlineTestMachine);
}  // namespace

void LedgerlineTestMachine::SetUp() {
  char pattern[] = "/tmp/ledgerline-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  m_root = pattern;
  // Set before COM starts and anything is registered, so that both work on the new root.
  setenv("TARVEL_ROOT", m_root.c_str(), 1);
  setenv("TZ", "Europe/Berlin", 1);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // The manager hands out its transactions in the generic collection object.
  ASSERT_EQ(qn::test::RegisterServerLibrary(QN_COLLECTION_LIBRARY), S_OK);
}

void LedgerlineTestMachine::TearDown() {
  CoUninitialize();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(m_root, ec);
}

std::filesystem::path LedgerlineTestMachine::MapPath(const std::u16string& winPath) {
  return qn::MapWindowsPath(winPath);
}

std::u16string LedgerlineTestMachine::ReadUtf16(const std::u16string& winPath) {
  std::ifstream in(MapPath(winPath), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Halving drops an odd last byte: 5 bytes give 2 units.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return text;
}
