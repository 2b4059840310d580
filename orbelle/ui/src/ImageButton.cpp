/*
 * Draws a push button as a rounded box with a vertical colour gradient and centred text. Pressing
 * swaps the two gradient colours, hovering lightens the top one, and a disabled button gets grey
 * text.
 */
#include "orbelle/ui/ImageButton.h"

#include <QPainter>

namespace orbelle {

ImageButton::ImageButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setFlat(true);
  setAttribute(Qt::WA_TranslucentBackground);
  // Clicks leave the keyboard focus where it was, for example in a text field.
  setFocusPolicy(Qt::NoFocus);
}

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor top(236, 241, 248), bottom(196, 210, 230);
  if (isDown()) std::swap(top, bottom);
  else if (underMouse() && isEnabled()) top = QColor(250, 252, 255);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  painter.setBrush(gradient);
  painter.setPen(QColor(120, 140, 170));
  // The half-pixel inset centres the one-pixel outline on pixels, so antialiasing does not blur
  // it.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  if (text().isEmpty()) return;
  painter.setPen(isEnabled() ? QColor(20, 20, 20) : QColor(150, 150, 150));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace orbelle
