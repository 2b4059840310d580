/*
 * Makes labels with a translucent background for use over a picture; TitleOnPicture takes its
 * label from TextOnPicture and whitens the text. A non-null parent owns the returned label.
 */
#include "orbelle/ui/TextOnPicture.h"

#include <QLabel>

namespace orbelle {

QLabel* TextOnPicture(const QString& text, QWidget* parent, const QRect& rect) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(rect);
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

QLabel* TitleOnPicture(const QString& text, QWidget* parent, const QRect& rect) {
  QLabel* label = TextOnPicture(text, parent, rect);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

}  // namespace orbelle
