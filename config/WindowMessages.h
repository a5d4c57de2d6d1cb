// The program's registered window messages: Qt event types registered once
// per name (the same name gives the same type), posted by a page to itself
// with PostWindowMessage. Being posted, they never run while the GUI thread
// waits in a call to the service.
#pragma once

#include <QEvent>
#include <string_view>

class QObject;

// The event type registered under `name`, registered on first use.
QEvent::Type RegisterWindowMessage(std::u16string_view name);

extern const QEvent::Type WM_QN_ANALYSE_MAILBOXES;
extern const QEvent::Type WM_QN_ANALYSE_MAILBOXES_COMPLETE;
extern const QEvent::Type WM_QN_UPDATE_UI;
extern const QEvent::Type WM_QN_UPDATE_PROGRESS;
extern const QEvent::Type WM_QN_MOVE_ON;
extern const QEvent::Type WM_QN_POST_INIT_DIALOG;
extern const QEvent::Type WM_QN_SHOW_TRANSACTIONS;

// Posts the message to `target`'s event queue; Qt owns the event.
void PostWindowMessage(QObject* target, QEvent::Type message);
