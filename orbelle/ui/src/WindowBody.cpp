/*
 * Paints a frameless window's background and lets the left button drag it, working as an event
 * filter on that window. The filter returns false throughout, so the window's own handlers still
 * run afterwards. The window owns this object as its child.
 */
#include "orbelle/ui/WindowBody.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace orbelle {

WindowBody::WindowBody(QWidget* window, const QPixmap& background)
    : QObject(window), m_window(window), m_background(background) {
  window->setWindowFlag(Qt::FramelessWindowHint);
  window->installEventFilter(this);
}

bool WindowBody::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  switch (event->type()) {
    case QEvent::Paint: {
      QPainter painter(m_window);
      painter.fillRect(m_window->rect(), QColor(226, 232, 240));
      if (!m_background.isNull()) painter.drawPixmap(0, 0, m_background);
      break;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      m_dragging = mouse->button() == Qt::LeftButton;
      // Pressing at (130, 90) on a window at (100, 50) stores (30, 40); a move to (200, 100) then
      // puts the window at (170, 60).
      if (m_dragging) m_dragOffset = mouse->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (m_dragging && (mouse->buttons() & Qt::LeftButton))
        m_window->move(mouse->globalPosition().toPoint() - m_dragOffset);
      break;
    }
    case QEvent::MouseButtonRelease:
      m_dragging = false;
      break;
    default:
      break;
  }
  return false;
}

}  // namespace orbelle
