// A widget named after its dialog control id ("c1078"), the name by which
// the tests and the screenshot tour find it.
#pragma once

#include <QString>

template <class Widget>
Widget* Named(Widget* widget, int id) {
  widget->setObjectName(QStringLiteral("c%1").arg(id));
  return widget;
}
