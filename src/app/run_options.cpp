/*
 * Reads the arguments left to right into RunOptions and stops at the first one it cannot accept,
 * leaving the reason in error. Options set before that point stay set, so the result must be
 * checked before they are used. Help does not end the pass: a bad argument after it still fails.
 */
#include "app/run_options.h"

#include <cctype>
#include <charconv>

namespace pelmora {

namespace {

// Largest step count accepted: the step counter is 32 bits wide.
constexpr std::uint64_t maxSteps = 0xffffffffull;

// The digit test refuses empty text and signs, ptr == end refuses "12x", and ec refuses a value
// past 64 bits.
bool parseCount(const std::string& text, std::uint64_t& value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

const char* runUsage() {
  return "usage: pelmora-run [--steps N]\n"
         "  Steps the demo scene headless and prints a summary.\n"
         "  --steps N   number of steps to take (default 1000, at most 4294967295)\n"
         "  --help      show this text\n";
}

bool parseRunOptions(const std::vector<std::string>& args, RunOptions& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--steps" || arg.rfind("--steps=", 0) == 0) {
      std::string value;
      if (arg == "--steps") {
        if (i + 1 >= args.size()) {
          error = "--steps needs a number";
          return false;
        }
        // Moves past the value so that the loop does not read it as an argument.
        value = args[++i];
      } else {
        value = arg.substr(8);
      }
      std::uint64_t steps = 0;
      if (!parseCount(value, steps) || steps > maxSteps) {
        error = "--steps takes a whole number from 0 to 4294967295, not '" + value + "'";
        return false;
      }
      options.steps = steps;
    } else {
      error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  return true;
}

}  // namespace pelmora
