/*
 * Routes message text to the installed hook, the caller's fallback or standard error, in that
 * order.
 */
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>

namespace plat {

namespace {
std::atomic<MessageBoxHook> g_hook{nullptr};
}

void SetMessageBoxHook(MessageBoxHook hook) {
  g_hook.store(hook);
}

int ShowMessageBox(const char* text, const char* caption, unsigned type, MessageBoxFallback fallback) {
  // Loaded once, so removing the hook concurrently cannot null it between test and call.
  MessageBoxHook hook = g_hook.load();
  if (hook) return hook(text, caption, type);
  if (fallback) {
    fallback(text ? text : "", caption ? caption : "");
  } else {
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  }
  return 1;  // IDOK
}

}  // namespace plat
