/*
 * Draws the program's pictures with QPainter anew at each call and keeps none of them.
 * ProgramBitmap chooses by number: the three image strips have functions of their own, while the
 * other pictures share one path that sets a size, paints a background and, except for the header
 * strip, adds the stack of sheets. Within a strip, an image's index times kImage is its left edge,
 * so the drawing positions must agree with the indexes listed in the header.
 */
#include "ProgramBitmaps.h"

#include <QLinearGradient>
#include <QFont>
#include <QPainter>
#include <QPolygonF>

namespace {

const QColor kDeep(0x1F, 0x4E, 0x79);
const QColor kLight(0xDD, 0xEB, 0xF7);

// Stacked sheets of mail getting thinner: the product's motif.
void DrawStack(QPainter& painter, QRectF area) {
  painter.setPen(QPen(kDeep, 1.5));
  const int sheets = 4;
  for (int i = 0; i < sheets; ++i) {
    // Each sheet is narrower than the one above by 12% of the area's width, and moving it right by
    // half the loss keeps it centred: in an area 100 wide the second sheet is 88 wide and starts 6
    // in.
    const qreal shrink = area.width() * 0.12 * i;
    // Tops lie 1.5 heights apart, so four sheets span 5.5 heights of the 6.4 that the area holds.
    // An area 90 high gives sheets of about 14 with tops about 21 apart.
    const qreal height = area.height() / (sheets * 1.6);
    QRectF sheet(area.left() + shrink / 2, area.top() + i * height * 1.5, area.width() - shrink, height);
    painter.setBrush(i % 2 ? Qt::white : kLight);
    painter.drawRoundedRect(sheet, 3, 3);
  }
}

constexpr int kImage = 16;

// A folder with the mark of its kind: a letter on a coloured tab.
void DrawFolder(QPainter& painter, int left, const QColor& tab, const char* mark) {
  painter.setPen(QPen(QColor(0x8A, 0x6D, 0x1E), 1));
  painter.setBrush(QColor(0xF2, 0xC9, 0x4C));
  // An outline one pixel wide makes drawRect cover one pixel more than the given size, so the
  // folder ends at left + 15, the last column of its cell.
  painter.drawRect(left + 1, 4, 14, 10);
  painter.drawRect(left + 1, 2, 6, 2);
  // The plain folder ends here, so the invalid colour in its table entry is never used.
  if (*mark == 0) return;
  painter.setPen(Qt::NoPen);
  painter.setBrush(tab);
  // With no outline the tab fills exactly the 9 by 8 pixels in which the letter is then centred.
  painter.drawRect(left + 6, 6, 9, 8);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(8);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(left + 6, 6, 9, 8), Qt::AlignCenter, QString::fromLatin1(mark));
}

QPixmap NodeImages() {
  // The two images drawn directly and the twelve folders of the table fill the 14 cells. Another
  // folder needs a wider strip, as painting beyond the edge is cut off.
  QPixmap strip(14 * kImage, kImage);
  // A new pixmap has undefined content, so the strip is cleared before the images are drawn on it.
  strip.fill(Qt::transparent);
  QPainter painter(&strip);
  // 0: a mailbox, an envelope.
  painter.setPen(QPen(kDeep, 1));
  painter.setBrush(Qt::white);
  painter.drawRect(1, 3, 14, 10);
  painter.drawLine(1, 3, 8, 9);
  painter.drawLine(15, 3, 8, 9);
  // 1: a server, a tower with two drive bays.
  painter.setBrush(kLight);
  painter.drawRect(kImage + 4, 1, 8, 14);
  painter.drawLine(kImage + 6, 4, kImage + 10, 4);
  painter.drawLine(kImage + 6, 7, kImage + 10, 7);
  const struct {
    QColor tab;
    const char* mark;
  } folders[] = {
      {{}, ""},                         // 2 folder
      {QColor(0xC0, 0x39, 0x2B), "C"},  // 3 calendar
      {QColor(0x27, 0xAE, 0x60), "@"},  // 4 contacts
      {QColor(0x7F, 0x8C, 0x8D), "X"},  // 5 deleted items
      {QColor(0x8E, 0x44, 0xAD), "D"},  // 6 drafts
      {QColor(0x29, 0x80, 0xB9), "I"},  // 7 inbox
      {QColor(0xD3, 0x54, 0x00), "J"},  // 8 journal
      {QColor(0x2C, 0x3E, 0x50), "!"},  // 9 junk e-mail
      {QColor(0xF3, 0x9C, 0x12), "N"},  // 10 notes
      {QColor(0x16, 0xA0, 0x85), "O"},  // 11 outbox
      {QColor(0x1F, 0x4E, 0x79), "S"},  // 12 sent items
      {QColor(0x6C, 0x34, 0x83), "T"},  // 13 tasks
  };
  // Table entry n lands in cell n + 2: the calendar, entry 1, starts at 48, which is image 3.
  // Reordering the table therefore changes which picture an index shows.
  int left = 2 * kImage;
  for (const auto& folder : folders) {
    DrawFolder(painter, left, folder.tab, folder.mark);
    left += kImage;
  }
  return strip;
}

QPixmap StateImages() {
  QPixmap strip(4 * kImage, kImage);
  strip.fill(Qt::transparent);
  QPainter painter(&strip);
  // Starting at 1 leaves image 0 transparent, the picture for no check box.
  for (int image = 1; image <= 3; ++image) {
    const int left = image * kImage;
    painter.setPen(QPen(QColor(0x33, 0x33, 0x33), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(left + 2, 2, 11, 11);
    // The box's interior runs from 3 to 12 and the grey square from 5 to 10, leaving two white
    // pixels on each side.
    if (image == 2) painter.fillRect(left + 5, 5, 6, 6, QColor(0x80, 0x80, 0x80));
    if (image == 3) {
      painter.setPen(QPen(kDeep, 2));
      painter.drawLine(left + 4, 8, left + 7, 11);
      painter.drawLine(left + 7, 11, left + 12, 4);
    }
  }
  return strip;
}

QPixmap StatusImages() {
  QPixmap strip(4 * kImage, kImage);
  strip.fill(Qt::transparent);
  QPainter painter(&strip);
  painter.setRenderHint(QPainter::Antialiasing);
  // 0: a green tick.
  painter.setPen(QPen(QColor(0x2E, 0x8B, 0x3E), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(QPolygonF{QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)});
  // 1: a yellow triangle with an exclamation mark.
  painter.setPen(QPen(QColor(0x9A, 0x7B, 0x0A), 1));
  painter.setBrush(QColor(0xF5, 0xD0, 0x2E));
  painter.drawPolygon(QPolygonF{QPointF(kImage + 8, 1.5), QPointF(kImage + 15, 14.5), QPointF(kImage + 1, 14.5)});
  painter.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(kImage + 8, 5.5), QPointF(kImage + 8, 9.5));
  // A point drawn with a round cap shows as a dot as wide as the pen, which completes the
  // exclamation mark.
  painter.drawPoint(QPointF(kImage + 8, 12.3));
  // 2: a white cross on a red disc.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xC6, 0x28, 0x28));
  painter.drawEllipse(QRectF(2 * kImage + 1, 1, 14, 14));
  painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(2 * kImage + 5, 5), QPointF(2 * kImage + 11, 11));
  painter.drawLine(QPointF(2 * kImage + 11, 5), QPointF(2 * kImage + 5, 11));
  // 3 stays empty.
  return strip;
}

}  // namespace

// Qt needs its GUI application object to exist before a QPixmap is made, so this cannot serve
// static initialisers.
QPixmap ProgramBitmap(UINT id) {
  if (id == kNodeImagesBitmap) return NodeImages();
  if (id == kStateImagesBitmap) return StateImages();
  if (id == kStatusImagesBitmap) return StatusImages();
  QSize size;
  switch (id) {
    case kProgramIcon:
      size = {32, 32};
      break;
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
  // The icon alone keeps see-through parts; the other pictures paint their whole rectangle further
  // down.
  if (id == kProgramIcon) pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (id == kProgramIcon) {
    DrawStack(painter, QRectF(2, 3, 28, 26));
    return pixmap;
  }
  if (id == kHeaderStripBitmap) {
    pixmap.fill(Qt::white);
    QLinearGradient fade(0, 0, size.width(), 0);
    // The strip is plain white up to 60% of its width, x = 360 of 600, and only then fades towards
    // the light blue at its right edge.
    fade.setColorAt(0.6, Qt::white);
    fade.setColorAt(1, kLight);
    painter.fillRect(pixmap.rect(), fade);
    return pixmap;
  }
  QLinearGradient fade(0, 0, 0, size.height());
  fade.setColorAt(0, kDeep);
  fade.setColorAt(1, kLight);
  painter.fillRect(pixmap.rect(), id == kWatermarkBitmap ? QBrush(fade) : QBrush(Qt::white));
  // Both areas are centred across their picture: 32 + 100 + 32 makes the watermark's 164, and 6 +
  // 37 + 6 the header picture's 49.
  if (id == kWatermarkBitmap) {
    DrawStack(painter, QRectF(32, 110, 100, 90));
  } else {
    DrawStack(painter, QRectF(6, 6, 37, 37));
  }
  return pixmap;
}
