// What every engine test runs in: its own machine root in a temporary
// directory, the multithreaded apartment on the test thread, and the engine's
// classes registered as class objects of this process, so that the objects
// create each other by CLSID as they do in the service.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "Win32Types.h"

class EngineTestEnvironment : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path m_root;

 private:
  HRESULT m_comInit = E_FAIL;
};

// Joins the multithreaded apartment for the life of a scope (worker threads of tests).
class ComApartmentScope {
 public:
  ComApartmentScope();
  ~ComApartmentScope();
  ComApartmentScope(const ComApartmentScope&) = delete;
  ComApartmentScope& operator=(const ComApartmentScope&) = delete;

 private:
  HRESULT m_hr;
};
