/*
 * Keeps one table from message names to Qt event types for the whole process, guarded by a mutex,
 * so registering a name and looking it up are the same call. Posting sends a plain event that
 * carries its type and no data.
 */
#include "WindowMessages.h"

#include <QCoreApplication>
#include <map>
#include <mutex>
#include <string>

QEvent::Type RegisterWindowMessage(std::u16string_view name) {
  // Being local statics, the mutex and the table are built on the first call, so the global
  // initialisers below can already use them.
  static std::mutex mutex;
  static std::map<std::u16string, QEvent::Type, std::less<>> registered;
  std::lock_guard lock(mutex);
  if (auto found = registered.find(name); found != registered.end()) return found->second;
  const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  registered.emplace(std::u16string(name), type);
  return type;
}

// These constants are set during static initialisation, whose order between source files is not
// fixed; an initialiser elsewhere should call RegisterWindowMessage with the name instead.
const QEvent::Type WM_QN_ANALYSE_MAILBOXES = RegisterWindowMessage(u"WM_QN_ANALYSE_MAILBOXES");
const QEvent::Type WM_QN_ANALYSE_MAILBOXES_COMPLETE = RegisterWindowMessage(u"WM_QN_ANALYSE_MAILBOXES_COMPLETE");
const QEvent::Type WM_QN_UPDATE_UI = RegisterWindowMessage(u"WM_QN_UPDATE_UI");
const QEvent::Type WM_QN_UPDATE_PROGRESS = RegisterWindowMessage(u"WM_QN_UPDATE_PROGRESS");
const QEvent::Type WM_QN_MOVE_ON = RegisterWindowMessage(u"WM_QN_MOVE_ON");
const QEvent::Type WM_QN_POST_INIT_DIALOG = RegisterWindowMessage(u"WM_QN_POST_INIT_DIALOG");
const QEvent::Type WM_QN_SHOW_TRANSACTIONS = RegisterWindowMessage(u"WM_QN_SHOW_TRANSACTIONS");

void PostWindowMessage(QObject* target, QEvent::Type message) {
  QCoreApplication::postEvent(target, new QEvent(message));
}
