// The server link's daily log ("VN" prefix, threshold 5). The runtime kit writes its few
// lines here too, since it lives in the same library.
#pragma once

#include "platform/log.h"

plat::DailyLog& ServerLinkLog();
void ServerLinkLogWrite(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Message boxes of the server link when the application installed no hook: logged at level 5.
void ServerLinkMessageBox(const char* text, const char* caption);
