/*
 * Ends the program, also while dialogs are open: StopProgram() rejects the top-level dialogs and
 * then leaves the event loop.
 */
#include "orbelle/ui/ProgramStop.h"

#include <QApplication>
#include <QDialog>
#include <atomic>

namespace orbelle {

namespace {

std::atomic<bool> g_stopRequested{false};

}  // namespace

void QuitProgram() { QCoreApplication::exit(0); }

void StopProgram() {
  // exit() does nothing before the event loop runs, so the flag keeps the request for
  // StopRequested().
  g_stopRequested = true;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
  QuitProgram();
}

bool StopRequested() { return g_stopRequested.load(); }

}  // namespace orbelle
