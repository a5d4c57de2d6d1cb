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
  explicit GObjectRef(T* object) : m_p(object) {}
  ~GObjectRef() {
    if (m_p) g_object_unref(m_p);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  T* get() const { return m_p; }

 private:
  T* m_p;
};

class GFreeText {
 public:
  explicit GFreeText(char* text) : m_p(text) {}
  ~GFreeText() { g_free(m_p); }
  GFreeText(const GFreeText&) = delete;
  GFreeText& operator=(const GFreeText&) = delete;
  const char* get() const { return m_p; }
  std::string_view View() const { return m_p ? std::string_view(m_p) : std::string_view(); }

 private:
  char* m_p;
};

}  // namespace qn::mime
