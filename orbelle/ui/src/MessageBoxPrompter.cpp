/*
 * Shows messages and yes/no questions in modal Qt message boxes, which block the caller until they
 * are closed.
 */
#include <QApplication>
#include <QMessageBox>

#include "orbelle/ui/Prompter.h"

namespace orbelle {

void MessageBoxPrompter::Inform(QWidget* parent, const QString& text, const QString& caption) {
  const QString title = caption.isEmpty() ? QApplication::applicationName() : caption;
  QMessageBox::information(parent, title, text);
}

bool MessageBoxPrompter::Confirm(QWidget* parent, const QString& text) {
  // Closing the box without an answer counts as No.
  return QMessageBox::question(parent, kCaption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace orbelle
