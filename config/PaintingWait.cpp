/*
 * Polls a widget tree until nothing in it has its updates switched off, running pending events
 * between looks so that the hold can end.
 */
#include "PaintingWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QWidget>

namespace {

bool HoldsPainting(const QWidget& widget) {
  if (!widget.updatesEnabled()) return true;
  // findChildren searches the whole subtree, so a deeply nested view counts too.
  for (const QWidget* child : widget.findChildren<QWidget*>())
    if (child->isVisible() && !child->updatesEnabled()) return true;
  return false;
}

}  // namespace

bool WaitUntilPainted(QWidget& widget, std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  while (HoldsPainting(widget)) {
    if (deadline.hasExpired()) return false;
    // The hold ends on a timer of the widget's own.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Without the pause the loop would spin at full load whenever no event is pending.
    QThread::msleep(5);
  }
  return true;
}
