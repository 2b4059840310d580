// The playback engine's daily log ("Player" prefix, engine line format, threshold 5 until
// the engine set-up reads its marker files).
#pragma once

#include <functional>
#include <string>

#include "platform/log.h"

plat::DailyLog& PlayerLog();

// True when a line of this level would be written; lets hot paths skip building arguments.
bool PlayerLogEnabled(int level);

void PlayerLogWrite(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Test hook: called with the level and the formatted message of every line that passes the
// threshold, after it was written. An empty function removes the observer.
void SetPlayerLogObserver(std::function<void(int, const std::string&)> observer);
