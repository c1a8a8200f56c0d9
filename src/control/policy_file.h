#pragma once

#include <string>
#include <string_view>

#include "control/policy.h"
#include "json/json.h"

namespace pelmora {

// A policy file, version 1: one JSON object
//   {
//     "format": "pelmora-policy",
//     "version": 1,
//     "task": "reach",                 the task it was trained for, or null
//     "observation": ["x", ...],       the channels it reads, in order
//     "normalisation": {"offset": [...], "scale": [...]},   one of each per channel
//     "layers": [{"weights": [[...], ...], "bias": [...]}, ...],  a row per output
//     "outputs": ["limb1_arm_1", ..., "turn", "drive"]
//   }
// Other members are ignored, so that a trainer may add its own (its settings, the
// generation); a later format that older readers must not read takes a new version.
inline constexpr int policyFileVersion = 1;
inline constexpr const char* policyFileFormat = "pelmora-policy";

// The largest policy file any reader takes, the programs' and Python's alike; the
// files are a few hundred kilobytes.
inline constexpr std::size_t policyFileLimit = std::size_t{64} << 20;

// False, with `error` saying what is wrong, for text that is not such a policy or
// one whose sizes or numbers do not hold (checkPolicy), and for text larger than
// policyFileLimit. `stopped` is asked every few thousand bytes; when it says true the
// parse ends and `error` is "interrupted".
bool parsePolicy(std::string_view text, Policy& policy, std::string& error, const JsonStopCheck& stopped = {});

// The file's bytes, read as at most policyFileLimit + 1 of them so that a larger or
// endless file is refused at once; `error` is one line that names the file and the
// fault ("PATH: interrupted" when `stopped` ended the read).
bool readPolicyText(const std::string& path, std::string& text, std::string& error, const JsonStopCheck& stopped = {});

// Reads and parses the file; `error` is one line that names the file and the fault.
bool readPolicyFile(const std::string& path, Policy& policy, std::string& error, const JsonStopCheck& stopped = {});

}  // namespace pelmora
