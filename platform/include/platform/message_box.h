// Message boxes raised by the libraries go to a hook that the application installs
// (the client program shows them with Qt, tools print them). Without a hook the text
// goes to standard error.
#pragma once

namespace plat {

using MessageBoxHook = int (*)(const char* text, const char* caption, unsigned type);
void SetMessageBoxHook(MessageBoxHook hook);  // nullptr removes it

// Returns what the hook returns, or 1 (IDOK) without a hook.
int ShowMessageBox(const char* text, const char* caption, unsigned type);

}  // namespace plat
