// The one place the configuration program's tests render what they show into
// the build's artifacts (QN_SCREENSHOT_DIR of the test program). A widget is
// grabbed only once nothing in it holds its painting back, and what it shows
// is checked: every shown text of a label, box, button, tab or view's cell is
// drawn in the image (a blank page, tab or dialog fails) and none is cut, a
// progress bar is drawn as full as its value says, a rule's field is usable
// exactly while its box is ticked, the focus is on
// a control, and a page of the first-cycle wizard is shown in the size the
// wizard has when it runs. Each image is read back and must have the size of
// what was shown, and the folder's index page is rewritten to list every
// image under it, those of the other test programs too.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "CFirstCycleWizard.h"
#include "PaintingWait.h"

namespace screenshots {

inline QDir Folder() { return QDir(QStringLiteral(QN_SCREENSHOT_DIR)); }

// True when the area of the image shows ink on a background: most of it is one
// colour (a blank area, or one of random noise, is not) and some of it is
// another (a drawn text or image).
inline bool ShowsInk(const QImage& image, const QRect& area) {
  const QRect inside = area.intersected(image.rect());
  if (inside.isEmpty()) return false;
  std::map<QRgb, int> counts;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
  int background = 0;
  for (const auto& [colour, count] : counts) background = std::max(background, count);
  const int all = inside.width() * inside.height();
  return background * 2 >= all && all - background >= 8;
}

// The left edge of each line of ink in the area, top to bottom; the
// background is the area's top left pixel.
inline std::vector<int> LineStarts(const QImage& image, const QRect& area) {
  const QRgb background = image.pixel(area.topLeft());
  std::vector<int> starts;
  bool inLine = false;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    int left = -1;
    for (int x = area.left(); x <= area.right() && left < 0; ++x)
      if (image.pixel(x, y) != background) left = x;
    if (left < 0) {
      inLine = false;
      continue;
    }
    if (!inLine) starts.push_back(left);
    inLine = true;
    starts.back() = std::min(starts.back(), left);
  }
  return starts;
}

// Mnemonic ampersands are not shown; "&&" shows one.
inline QString Shown(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  return text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

// What of the widget's shown texts does not fit where it is shown, one line
// each: a label's lines (a wrapping label's whole text) wider or taller than
// its contents, a box or button narrower than its text, a tab cut or scrolled
// out of its bar.
inline QStringList CutTexts(const QWidget& root) {
  QStringList cut;
  const auto name = [](const QWidget* widget) {
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
  };
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&root)) continue;
    const QFontMetrics metrics = widget->fontMetrics();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      if (label->text().isEmpty() || label->textFormat() == Qt::RichText ||
          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        continue;
      const QRect room =
          label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
      const int indent = std::max(label->indent(), 0);
      const QString text = label->buddy() ? Shown(label->text()) : label->text();
      if (label->wordWrap()) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width() - indent, 100000),
                                                  Qt::TextWordWrap | Qt::TextExpandTabs, text);
        if (needed.height() > room.height())
          cut << QStringLiteral("%1 \"%2\" needs %3 px of height, has %4")
                     .arg(name(label), text)
                     .arg(needed.height())
                     .arg(room.height());
        continue;
      }
      for (const QString& line : text.split(QLatin1Char('\n')))
        if (metrics.horizontalAdvance(line) + indent > room.width())
          cut << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                     .arg(name(label), line)
                     .arg(metrics.horizontalAdvance(line) + indent)
                     .arg(room.width());
    } else if (const auto* box = qobject_cast<const QAbstractButton*>(widget)) {
      if (box->text().isEmpty() || qobject_cast<const QToolButton*>(box)) continue;
      // A box and its indicator ask for what they need; a push button's
      // text needs its margins beside it.
      const int margin = 2 * box->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, box);
      const int needed = qobject_cast<const QPushButton*>(box) ? metrics.horizontalAdvance(Shown(box->text())) + margin
                                                               : box->sizeHint().width();
      if (needed > box->width())
        cut << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                   .arg(name(box), Shown(box->text()))
                   .arg(needed)
                   .arg(box->width());
    } else if (const auto* bar = qobject_cast<const QTabBar*>(widget)) {
      for (const QToolButton* arrow : bar->findChildren<QToolButton*>())
        if (arrow->isVisibleTo(bar)) cut << QStringLiteral("%1 scrolls its tabs").arg(name(bar));
      for (int i = 0; i < bar->count(); ++i)
        if (!bar->rect().contains(bar->tabRect(i)) ||
            bar->tabRect(i).width() < metrics.horizontalAdvance(Shown(bar->tabText(i))))
          cut << QStringLiteral("%1 cuts tab \"%2\"").arg(name(bar), Shown(bar->tabText(i)));
    }
  }
  return cut;
}

// True when the area shows the strokes of a text: sharp steps of brightness
// from one pixel to the next along a row. A flat or gently shaded background
// (a button's, the header strip's) has none.
inline bool ShowsStrokes(const QImage& image, const QRect& area) {
  constexpr int kStep = 32;
  const QRect inside = area.intersected(image.rect());
  int steps = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left() + 1; x <= inside.right(); ++x)
      if (std::abs(qGray(image.pixel(x, y)) - qGray(image.pixel(x - 1, y))) >= kStep) ++steps;
  return steps >= 6;
}

// The widget's shown texts whose place in the image shows no strokes, one
// line each: a label's, a box's or button's, a tab's. A picture grabbed
// before it was drawn, or of a page that draws nothing, names every text it
// has.
inline QStringList UndrawnTexts(const QWidget& root, const QImage& image) {
  QStringList undrawn;
  // The text's own place: the middle of a button or tab, beside the
  // indicator of a box, a label's contents.
  const auto centred = [](const QRect& rect, const QFontMetrics& metrics, const QString& text) {
    const QSize size(std::min(metrics.horizontalAdvance(text), rect.width()),
                     std::min(metrics.height(), rect.height()));
    return QRect(rect.center() - QPoint(size.width() / 2, size.height() / 2), size);
  };
  // The root too: a view shot on its own.
  QList<const QWidget*> widgets{&root};
  for (const QWidget* child : root.findChildren<QWidget*>()) widgets << child;
  for (const QWidget* widget : widgets) {
    if (!widget->isVisibleTo(&root) || widget->window() != root.window()) continue;
    QString text;
    QRect place;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      text = label->text();
      place = label->contentsRect();
    } else if (const auto* box = qobject_cast<const QCheckBox*>(widget)) {
      text = box->text();
      const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                            box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
      place = box->rect().adjusted(indicator, 0, 0, 0);
    } else if (const auto* radio = qobject_cast<const QRadioButton*>(widget)) {
      text = radio->text();
      const int indicator = radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio) +
                            radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, radio);
      place = radio->rect().adjusted(indicator, 0, 0, 0);
    } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
      text = button->text();
      place = centred(button->rect(), button->fontMetrics(), Shown(text));
    } else if (const auto* bar = qobject_cast<const QTabBar*>(widget)) {
      for (int i = 0; i < bar->count(); ++i) {
        const QRect tab = centred(bar->tabRect(i), bar->fontMetrics(), Shown(bar->tabText(i)));
        if (!ShowsStrokes(image, QRect(bar->mapTo(&root, tab.topLeft()), tab.size())))
          undrawn << QStringLiteral("tab \"%1\"").arg(Shown(bar->tabText(i)));
      }
      continue;
    } else if (const auto* view = qobject_cast<const QAbstractItemView*>(widget);
               view && !qobject_cast<const QHeaderView*>(view) && view->model()) {
      // Each cell with a text in the rows the view shows (a tree, the
      // Status tab's events).
      const QWidget* port = view->viewport();
      for (int y = 0; y < port->height();) {
        const QModelIndex row = view->indexAt(QPoint(port->width() / 2, y));
        if (!row.isValid()) break;
        const QRect rowRect = view->visualRect(row);
        for (int column = 0; column < view->model()->columnCount(row.parent()); ++column) {
          const QModelIndex cell = row.siblingAtColumn(column);
          const QString cellText = cell.data(Qt::DisplayRole).toString();
          const QRect cellRect = view->visualRect(cell).intersected(port->rect());
          if (cellText.trimmed().isEmpty() || cellRect.isEmpty()) continue;
          if (!ShowsStrokes(image, QRect(port->mapTo(&root, cellRect.topLeft()), cellRect.size())))
            undrawn << QStringLiteral("%1 cell \"%2\"").arg(view->objectName(), cellText.left(40));
        }
        y = std::max(y + 1, rowRect.bottom() + 1);
      }
      continue;
    }
    if (text.trimmed().isEmpty()) continue;
    if (!ShowsStrokes(image, QRect(widget->mapTo(&root, place.topLeft()), place.size())))
      undrawn << QStringLiteral("%1 \"%2\"").arg(widget->objectName(), text.left(40));
  }
  return undrawn;
}

// The progress bars whose filled part in the image is not the share of its
// range that the bar's value says, one line each: a picture grabbed before
// the bar moved, or after it went back, names the bar. The filled part is
// told from the groove along the bar's middle row by the nearer of the two
// colours, the highlight or the base.
inline QStringList MisdrawnBars(const QWidget& root, const QImage& image) {
  QStringList misdrawn;
  const auto distance = [](QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
  };
  for (const QProgressBar* bar : root.findChildren<QProgressBar*>()) {
    if (!bar->isVisibleTo(&root) || bar->orientation() != Qt::Horizontal || bar->maximum() <= bar->minimum()) continue;
    // Inside the frame of the groove.
    const QRect inside = QRect(bar->mapTo(&root, QPoint(0, 0)), bar->size()).adjusted(2, 0, -2, 0);
    const int y = inside.center().y();
    const QColor filledColour = bar->palette().color(QPalette::Highlight);
    const QColor grooveColour = bar->palette().color(QPalette::Base);
    int filled = 0;
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (distance(image.pixel(x, y), filledColour) < distance(image.pixel(x, y), grooveColour)) ++filled;
    const double share = double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum());
    const int expected = int(share * inside.width() + 0.5);
    if (std::abs(filled - expected) > 4 + inside.width() / 50)
      misdrawn << QStringLiteral("%1 shows %2 of %3 px filled for %4 of %5")
                      .arg(bar->objectName())
                      .arg(filled)
                      .arg(inside.width())
                      .arg(bar->value() - bar->minimum())
                      .arg(bar->maximum() - bar->minimum());
  }
  return misdrawn;
}

// The fields beside a rule's check box that are usable while the rule is
// unticked or the other way round, one line each: a field is usable exactly
// while its rule is ticked.
inline QStringList FieldsOutOfStepWithTheirRule(const QWidget& root) {
  QStringList wrong;
  for (const QGridLayout* grid : root.findChildren<QGridLayout*>()) {
    for (int row = 0; row < grid->rowCount(); ++row) {
      const QLayoutItem* first = grid->itemAtPosition(row, 0);
      const auto* box = first ? qobject_cast<const QCheckBox*>(first->widget()) : nullptr;
      if (box == nullptr || !box->isVisibleTo(&root)) continue;
      for (int column = 1; column < grid->columnCount(); ++column) {
        const QLayoutItem* item = grid->itemAtPosition(row, column);
        const auto* field = item ? qobject_cast<const QLineEdit*>(item->widget()) : nullptr;
        if (field && field->isVisibleTo(&root) && field->isEnabled() != box->isChecked())
          wrong << QStringLiteral("%1 is %2 while %3 is %4")
                       .arg(field->objectName(), field->isEnabled() ? "usable" : "disabled", box->objectName(),
                            box->isChecked() ? "ticked" : "unticked");
      }
    }
  }
  return wrong;
}

// The size of the first-cycle wizard as it runs: fixed, on every page.
inline QSize LiveWizardSize() {
  CFirstCycleWizard wizard;
  wizard.KeepSizeFor(CFirstCycleWizard::LargestPage());
  return wizard.size();
}

// Every image under the folder, by its path below it, in order.
inline QStringList Images() {
  const QDir folder = Folder();
  QStringList images;
  for (QDirIterator it(folder.path(), {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
       it.hasNext();)
    images << folder.relativeFilePath(it.next());
  images.sort();
  return images;
}

inline void WriteIndex() {
  QString html =
      QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Screenshots</title></head><body>\n");
  for (const QString& image : Images())
    html += QStringLiteral("<figure><img src=\"%1\" alt=\"%1\"><figcaption>%1</figcaption></figure>\n").arg(image);
  html += QStringLiteral("</body></html>\n");
  // Test programs run side by side: the index is replaced whole.
  QSaveFile index(Folder().filePath(QStringLiteral("index.html")));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  const QByteArray bytes = html.toUtf8();
  ASSERT_EQ(index.write(bytes), bytes.size());
  ASSERT_TRUE(index.commit());
}

// The widget as shown, once painted, saved as `name`.png (a path below the
// folder) and read back; the index follows. Its texts are checked, and a
// message box's text must be drawn. The image is answered for further checks.
inline QImage Shoot(QWidget& widget, const QString& name) {
  // Once nothing in it holds its painting back; then the paints and layouts
  // that are due run.
  EXPECT_TRUE(::WaitUntilPainted(widget)) << "painting held back";
  QCoreApplication::sendPostedEvents();
  // A text set by those events (a running pass's figures) asks for its
  // layout by another posted event: lay it out before the picture, as the
  // next turn of the event loop would.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QString file = Folder().filePath(name + QStringLiteral(".png"));
  EXPECT_TRUE(QFileInfo(file).dir().mkpath(QStringLiteral("."))) << file.toStdString();
  EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
  const QImage saved = QImage(file).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(saved.size(), widget.size()) << name.toStdString();
  EXPECT_EQ(CutTexts(widget).join(QStringLiteral("; ")).toStdString(), "") << name.toStdString();
  EXPECT_EQ(UndrawnTexts(widget, saved).join(QStringLiteral("; ")).toStdString(), "")
      << name.toStdString() << ": texts not drawn";
  EXPECT_EQ(MisdrawnBars(widget, saved).join(QStringLiteral("; ")).toStdString(), "") << name.toStdString();
  EXPECT_EQ(FieldsOutOfStepWithTheirRule(widget).join(QStringLiteral("; ")).toStdString(), "") << name.toStdString();
  if (const auto* wizard = dynamic_cast<const CWizard*>(&widget); wizard && wizard->IsWizardMode()) {
    EXPECT_EQ(widget.size(), LiveWizardSize()) << name.toStdString() << " is not the wizard as it runs";
  }
  // The keyboard's place is a control the Tab key reaches, never a frame.
  if (const QWidget* focus = widget.focusWidget(); focus && focus->isVisible()) {
    EXPECT_TRUE(focus->focusPolicy() & Qt::TabFocus)
        << name.toStdString() << ": the focus is on " << focus->metaObject()->className() << " "
        << focus->objectName().toStdString();
  }
  if (qobject_cast<QMessageBox*>(&widget)) {
    const auto* text = widget.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    EXPECT_TRUE(text && !text->text().trimmed().isEmpty()) << name.toStdString() << " has no text";
  }
  WriteIndex();
  return saved;
}

}  // namespace screenshots
