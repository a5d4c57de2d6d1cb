// Owners of GMime's and GLib's objects and strings (one owner per reference),
// and GMime's one-time set-up, which every user calls before anything else.
#pragma once

#include <gmime/gmime.h>

#include <string_view>

namespace qn::mime {

// Idempotent and safe from any thread.
void InitGMime();

template <typename T>
class GObjectRef {
 public:
  explicit GObjectRef(T* object) : p(object) {}
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  T* get() const { return p; }

 private:
  T* p;
};

class GFreeText {
 public:
  explicit GFreeText(char* text) : p(text) {}
  ~GFreeText() { g_free(p); }
  GFreeText(const GFreeText&) = delete;
  GFreeText& operator=(const GFreeText&) = delete;
  const char* get() const { return p; }
  std::string_view View() const { return p ? std::string_view(p) : std::string_view(); }

 private:
  char* p;
};

}  // namespace qn::mime
