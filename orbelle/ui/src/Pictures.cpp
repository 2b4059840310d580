/*
 * Supplies the client's pictures and font: backgrounds from disk, an icon drawn in code and an
 * optional application-wide font.
 */
#include "orbelle/ui/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPainter>

namespace orbelle {

QPixmap LoadBackground(const QString& name) {
  // The path depends on the working directory. A missing or unreadable file gives a null pixmap,
  // which callers test with isNull().
  return QPixmap(QDir::current().filePath(QStringLiteral("res/") + name));
}

QIcon ClientIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(40, 90, 160));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(2, 8, 22, 16, 3, 3);  // a camera body
  painter.drawPolygon(QPolygon({QPoint(24, 12), QPoint(30, 8), QPoint(30, 24), QPoint(24, 20)}));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QPoint(13, 16), 4, 4);
  return QIcon(pixmap);
}

QString UseKaiFont() {
  // The font file is registered once per run; later calls reuse the name. The name stays empty if
  // the file cannot be loaded, and the application font is then left alone.
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/arphic/ukai.ttc"));
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.front();
  }();
  if (!family.isEmpty()) {
    QFont font(family, 10);
    QApplication::setFont(font);
  }
  return family;
}

}  // namespace orbelle
