// A push button with a drawn face: it shows its parent's background around a rounded face and
// writes its text over it, grey when disabled.
#pragma once

#include <QPushButton>

namespace orbelle {

class ImageButton : public QPushButton {
  Q_OBJECT
 public:
  ImageButton(const QString& text, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace orbelle
