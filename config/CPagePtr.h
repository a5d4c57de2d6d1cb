// The one owner of a wizard page: the page that built it, or the sheet's
// first-page holder. Letting go hides the page and deletes it with
// deleteLater, so that a page is never deleted while one of its handlers
// runs; a page already gone with its parent window is simply forgotten.
#pragma once

#include <QPointer>

template <class T>
class CPagePtr {
 public:
  CPagePtr() = default;
  explicit CPagePtr(T* page) : m_page(page) {}
  ~CPagePtr() { Reset(); }
  CPagePtr(const CPagePtr&) = delete;
  CPagePtr& operator=(const CPagePtr&) = delete;

  // Lets go of the page held and takes `page`.
  T* Reset(T* page = nullptr) {
    if (m_page && m_page != page) {
      m_page->hide();
      m_page->deleteLater();
    }
    m_page = page;
    return page;
  }
  // Hands the page to another owner without letting go of it.
  T* Release() {
    T* page = m_page.data();
    m_page = nullptr;
    return page;
  }
  T* Get() const { return m_page.data(); }
  explicit operator bool() const { return !m_page.isNull(); }
  T* operator->() const { return m_page.data(); }

 private:
  QPointer<T> m_page;
};
