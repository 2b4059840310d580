// Labels written straight onto a window's background picture.
#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace orbelle {

QLabel* TextOnPicture(const QString& text, QWidget* parent, const QRect& rect);
// In white, on the title band of the backgrounds.
QLabel* TitleOnPicture(const QString& text, QWidget* parent, const QRect& rect);

}  // namespace orbelle
