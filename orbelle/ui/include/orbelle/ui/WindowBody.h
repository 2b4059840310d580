// What the program's borderless windows share, attached to any top-level widget: the background
// picture at the top-left corner (a plain fill when it is missing) and dragging the window by a
// left-button press on its body.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>

class QWidget;

namespace orbelle {

class WindowBody : public QObject {
  Q_OBJECT
 public:
  WindowBody(QWidget* window, const QPixmap& background);

  bool HasBackground() const { return !m_background.isNull(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_window;
  QPixmap m_background;
  QPoint m_dragOffset;
  bool m_dragging = false;
};

}  // namespace orbelle
