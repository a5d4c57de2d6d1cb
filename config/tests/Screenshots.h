// The one place the configuration program's tests render what they show into
// the build's artifacts (QN_SCREENSHOT_DIR of the test program): each image is
// read back and must have the size of what was shown and more than one
// colour, and the folder's index page is rewritten to list every image under
// it, those of the other test programs too.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace screenshots {

inline QDir Folder() { return QDir(QStringLiteral(QN_SCREENSHOT_DIR)); }

// True when the image holds more than one colour.
inline bool HasDrawing(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != first) return true;
  return false;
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

// The widget as shown, saved as `name`.png (a path below the folder) and
// read back; the index follows.
inline void Shoot(QWidget& widget, const QString& name) {
  const QString file = Folder().filePath(name + QStringLiteral(".png"));
  ASSERT_TRUE(QFileInfo(file).dir().mkpath(QStringLiteral("."))) << file.toStdString();
  ASSERT_TRUE(widget.grab().save(file)) << file.toStdString();
  const QImage saved(file);
  EXPECT_EQ(saved.size(), widget.size()) << name.toStdString();
  EXPECT_TRUE(HasDrawing(saved)) << name.toStdString() << " is blank";
  WriteIndex();
}

}  // namespace screenshots
