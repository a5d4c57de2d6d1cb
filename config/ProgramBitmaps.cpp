#include "ProgramBitmaps.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

const QColor kDeep(0x1F, 0x4E, 0x79);
const QColor kLight(0xDD, 0xEB, 0xF7);

// Stacked sheets of mail getting thinner: the product's motif.
void DrawStack(QPainter& painter, QRectF area) {
  painter.setPen(QPen(kDeep, 1.5));
  const int sheets = 4;
  for (int i = 0; i < sheets; ++i) {
    const qreal shrink = area.width() * 0.12 * i;
    const qreal height = area.height() / (sheets * 1.6);
    QRectF sheet(area.left() + shrink / 2, area.top() + i * height * 1.5, area.width() - shrink, height);
    painter.setBrush(i % 2 ? Qt::white : kLight);
    painter.drawRoundedRect(sheet, 3, 3);
  }
}

}  // namespace

QPixmap ProgramBitmap(UINT id) {
  QSize size;
  switch (id) {
    case kWatermarkBitmap:
      size = {164, 314};
      break;
    case kHeaderBitmap:
      size = {49, 49};
      break;
    case kHeaderStripBitmap:
      size = {600, 60};
      break;
    default:
      return {};
  }
  QPixmap pixmap(size);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (id == kHeaderStripBitmap) {
    pixmap.fill(Qt::white);
    QLinearGradient fade(0, 0, size.width(), 0);
    fade.setColorAt(0.6, Qt::white);
    fade.setColorAt(1, kLight);
    painter.fillRect(pixmap.rect(), fade);
    return pixmap;
  }
  QLinearGradient fade(0, 0, 0, size.height());
  fade.setColorAt(0, kDeep);
  fade.setColorAt(1, kLight);
  painter.fillRect(pixmap.rect(), id == kWatermarkBitmap ? QBrush(fade) : QBrush(Qt::white));
  if (id == kWatermarkBitmap) {
    DrawStack(painter, QRectF(32, 110, 100, 90));
  } else {
    DrawStack(painter, QRectF(6, 6, 37, 37));
  }
  return pixmap;
}
