#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "CQnAutoPtr.h"

namespace {

struct Probe {
  explicit Probe(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_GLOBAL)) {
    if (!handle) return;
    hold = reinterpret_cast<void (*)(int*)>(dlsym(handle, "ProbeHold"));
    drop = reinterpret_cast<int* (*)()>(dlsym(handle, "ProbeDrop"));
    count = reinterpret_cast<LONG (*)(const void*)>(dlsym(handle, "ProbeCount"));
  }
  void* handle;
  void (*hold)(int*) = nullptr;
  int* (*drop)() = nullptr;
  LONG (*count)(const void*) = nullptr;
};

// Two libraries in one process (and the executable itself) each keep their own
// table, so one address is counted separately in each. They are loaded into the
// global symbol scope, where exported table symbols would bind to the first
// library's copy.
TEST(RefTablePerDeliverableTest, EachLibraryKeepsItsOwnTable) {
  Probe a(REFTABLE_LIB_A), b(REFTABLE_LIB_B);
  ASSERT_TRUE(a.hold && a.drop && a.count && b.hold && b.drop && b.count) << dlerror();

  auto owner = std::make_unique<int>(5);
  int* p = owner.get();
  CQnAutoPtr<int> here(p);
  CQnAutoPtr<int> again(p);
  a.hold(p);
  EXPECT_EQ(CQnRefCountTable::GetCount(p), 2);
  EXPECT_EQ(a.count(p), 1);
  EXPECT_EQ(b.count(p), 0);
  b.hold(p);
  EXPECT_EQ(b.count(p), 1);
  EXPECT_EQ(a.count(p), 1);
  EXPECT_EQ(CQnRefCountTable::GetCount(p), 2);

  EXPECT_EQ(a.drop(), p);
  EXPECT_EQ(a.count(p), 0);
  EXPECT_EQ(b.count(p), 1);
  EXPECT_EQ(b.drop(), p);
  here.Release();
  EXPECT_EQ(again.Detach(), p);  // owner frees it
}

}  // namespace
