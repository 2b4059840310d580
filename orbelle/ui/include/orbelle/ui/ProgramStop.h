// Ending the windowed program, from its menu or on a stop signal. Its windows hide instead of
// closing, so neither path may ask them to close.
#pragma once

namespace orbelle {

// Leaves the main event loop (QApplication::quit would ask the windows first, and the main
// window's close only hides it).
void QuitProgram();

// A stop signal, run on the window's thread: also ends a login dialog's run, and the login loop
// then shows no next dialog.
void StopProgram();
bool StopRequested();

}  // namespace orbelle
