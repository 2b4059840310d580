// Reading and writing a stream's fault settings: the "faults" object of a channel in the
// configuration, and the "key=value ..." text used to change them at run time.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "qorserver/FaultSettings.h"

namespace qorsim {

// Reads the JSON object at path (e.g. "cameras[0].channels[1].faults") into *out. Unknown keys and
// values out of range are refused with a message naming the field, such as
// "<path>.lossPercent: must be 0..100"; *out is left unchanged then.
bool ParseFaultSettings(const nlohmann::json& j, const std::string& path, FaultSettings* out,
                        std::string* error);

// Checks settings built in code against the same ranges, with the same messages.
bool ValidateFaultSettings(const FaultSettings& s, const std::string& path, std::string* error);

// Applies whitespace-separated assignments such as "lossPercent=5 reorderWindowMs=50" in order; the
// word "off" (or "clear") resets every setting, so "off delayMs=20" leaves only the delay. Nothing is
// changed unless the whole text is valid.
bool ApplyFaultAssignments(const std::string& text, FaultSettings* inout, std::string* error);

// Every setting as "key=value" words in a fixed order; ApplyFaultAssignments reads it back.
std::string DescribeFaultSettings(const FaultSettings& s);

}  // namespace qorsim
