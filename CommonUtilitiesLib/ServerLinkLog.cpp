#include "CommonUtilitiesLib/ServerLinkLog.h"

#include <cstdarg>

plat::DailyLog& ServerLinkLog() {
  // Never destroyed: the kit's threads may still write while the process exits.
  static plat::DailyLog* log = new plat::DailyLog("VN", plat::LogLineFormat::kServerLink, 5);
  return *log;
}

void ServerLinkMessageBox(const char* text, const char* caption) {
  ServerLinkLogWrite(5, "%s: %s", caption, text);
}

void ServerLinkLogWrite(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ServerLinkLog().WriteV(level, format, args);
  va_end(args);
}
