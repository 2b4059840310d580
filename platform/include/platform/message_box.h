// Message boxes raised by the libraries go to a hook that the application installs
// (the client program shows them with Qt, tools print them). Without a hook the raising
// library's fallback takes the text (the libraries log it), else standard error.
#pragma once

namespace plat {

using MessageBoxHook = int (*)(const char* text, const char* caption, unsigned type);
void SetMessageBoxHook(MessageBoxHook hook);  // nullptr removes it

using MessageBoxFallback = void (*)(const char* text, const char* caption);

// Returns what the hook returns, or 1 (IDOK) without a hook.
int ShowMessageBox(const char* text, const char* caption, unsigned type, MessageBoxFallback fallback = nullptr);

}  // namespace plat
