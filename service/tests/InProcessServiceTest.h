// The fixture of the tests that create the service's classes in their own
// process: the test executable's machine root with the transaction library,
// the engine, the collection object, the mail-object library and the zip
// component registered once, a new product key for every test, the
// multithreaded apartment, and the service's classes offered as registered
// class objects (new ones for every test).
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "Atl.h"
#include "QnTarvLib.h"

class InProcessServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Revokes the service's class objects and registers new ones, as a restart
  // of the service does: the next activation makes a new control, which
  // loads the saved configuration. The registry is kept.
  void RestartClassObjects();

  // Creates an object of the service by CLSID, as the service does.
  template <class I>
  CComPtr<I> Create(REFCLSID clsid) {
    CComPtr<I> object;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_ALL, uuidof<I>(), reinterpret_cast<void**>(&object)));
    return object;
  }

 private:
  HRESULT m_comInit = E_FAIL;
};

// The same with the service's control made for every test.
class ControlServiceTest : public InProcessServiceTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  CComPtr<ITarvelControl> m_control;
};

// A text as an owned BSTR (embedded NULs kept).
CComBSTR Text(std::u16string_view text);
