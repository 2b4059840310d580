// Draws the window backgrounds into the folder given: res/test1.bmp (login), res/BG.bmp (main
// window) and res/ptz-new.bmp (PTZ panel). Plain shapes, no text: the windows write their own.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

namespace {

// Paints in layers, each over the last: body gradient, title band, outline. The image starts with
// undefined pixels, so the first fill must cover all of it. Returns false when the file cannot be
// written.
bool Draw(const QString& path, int width, int height, QColor top, QColor bottom, int bandHeight) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient body(0, 0, 0, height);
  body.setColorAt(0, top);
  body.setColorAt(1, bottom);
  painter.fillRect(image.rect(), body);
  // A height of 0 leaves the band out, as for the PTZ panel.
  if (bandHeight > 0) {
    QLinearGradient band(0, 0, 0, bandHeight);
    band.setColorAt(0, QColor(70, 120, 190));
    band.setColorAt(1, QColor(40, 85, 150));
    painter.fillRect(0, 0, width, bandHeight, band);
  }
  painter.setPen(QColor(90, 110, 140));
  // A one-pixel outline reaches one pixel beyond the size given, so 299 keeps the right edge of a
  // 300-pixel picture inside it.
  painter.drawRect(0, 0, width - 1, height - 1);
  painter.end();
  return image.save(path, "BMP");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orbelle_pictures FOLDER\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  // Creates the folder with its parents, and also succeeds when it already exists.
  if (!folder.mkpath(QStringLiteral("."))) return 1;
  // The first failure skips the remaining pictures but leaves those already written.
  const bool ok = Draw(folder.filePath(QStringLiteral("test1.bmp")), 300, 205, QColor(246, 249, 253), QColor(205, 218, 236), 24) &&
                  Draw(folder.filePath(QStringLiteral("BG.bmp")), 200, 356, QColor(246, 249, 253), QColor(214, 224, 238), 22) &&
                  Draw(folder.filePath(QStringLiteral("ptz-new.bmp")), 98, 190, QColor(232, 238, 246), QColor(190, 204, 226), 0);
  return ok ? 0 : 1;
}
