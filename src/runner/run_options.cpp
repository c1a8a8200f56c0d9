/*
 * Turns the runner's command line into a RunOptions and refuses combinations that cannot run
 * together. parseRunOptions walks the arguments once: optionValue fetches a value, and small
 * helpers check it or word the refusal. Rules that span two options wait until the loop is over,
 * so options may come in any order. checkOutputsApart is a second step on the parsed result and
 * compares the files behind the paths rather than their spelling. Both report failure by returning
 * false with a message in `error`.
 */
#include "runner/run_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "control/controller_choice.h"
#include "env/environment.h"
#include "env/task.h"
#include "output/output_file.h"

namespace pelmora {

namespace {

// Largest count accepted: the step counter and the seed are 32 bits wide.
constexpr std::uint64_t maxCount = 0xffffffffull;

// Plain decimal digits pass: "10" gives 10, while "", "-1" and " 7" fail on the first character
// and "10x" fails because parsing stops before the end. The cast keeps isdigit defined for
// negative chars. `value` is already overwritten when a number is refused for exceeding `largest`,
// so a caller must not rely on it after false.
bool parseCount(const std::string& text, std::uint64_t& value, std::uint64_t largest = maxCount) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end && value <= largest;
}

// An episode's step count is an int.
constexpr std::uint64_t maxEpisodeSteps = 0x7fffffffull;

// Takes the value of "--name value" or "--name=value"; false when `arg` is not --name.
bool optionValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                 std::string& value, bool& missing) {
  const std::string& arg = args[i];
  missing = false;
  if (arg == name) {
    // The option stands last, so no value follows. Returning true still claims the argument, which
    // lets the caller word a refusal for this option instead of calling it unknown.
    if (i + 1 >= args.size()) {
      missing = true;
      return true;
    }
    // Moves the caller's index past the value, so the loop does not read it as an option. The next
    // argument is taken as it stands, even when it begins with dashes.
    value = args[++i];
    return true;
  }
  // The "=" belongs to the prefix, so "--trace" does not match "--trace-every=5". "--steps="
  // matches with an empty value, which is left to the caller's check.
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

// Tail of a refusal: ", not '5x'" for the value 5x, and nothing when no value was given.
std::string notValue(bool missing, const std::string& value) {
  return missing ? std::string() : ", not '" + value + "'";
}

// Stores a file name option's value in `to`; false, with `error` set, when it is
// missing or empty.
bool takeFileName(const std::string& option, bool missing, const std::string& value, std::string& to,
                  std::string& error) {
  // An empty path in RunOptions stands for an option not given, so "--scene=" is refused rather
  // than stored.
  if (missing || value.empty()) {
    error = option + " needs a file name";
    return false;
  }
  to = value;
  return true;
}

// The refusal of a value that is not among `names`.
std::string notOneOf(const std::string& option, const std::vector<std::string>& names, bool missing,
                     const std::string& value) {
  std::string error = option + " takes one of:";
  for (const std::string& name : names) error += " " + name;
  return error + notValue(missing, value);
}

}  // namespace

// parseRunOptions uses this list both to check --controller and to word its refusal, so the two
// agree.
std::vector<std::string> runControllerNames() {
  std::vector<std::string> names = controllerNames();
  names.push_back("policy");
  return names;
}

// The limits and defaults are typed out in this text; the limits stand again in parseRunOptions
// and its messages, the defaults in RunOptions. A change to one has to be carried to the others.
const char* runUsage() {
  return "usage: pelmora-run [--scene FILE] [--steps N] [--seed S] [--controller NAME]\n"
         "                   [--policy FILE] [--task NAME] [--trace FILE] [--agent-trace FILE]\n"
         "                   [--trace-every K] [--picture FILE] [--profile] [--quiet]\n"
         "  Steps a scene (the demo unless told) headless and prints a summary.\n"
         "  --scene FILE       the scene file to run (docs/scene-format.md); its first\n"
         "                     creature, or the one its task names, is the agent below\n"
         "  --steps N          number of steps to take (default 1000, at most 4294967295);\n"
         "                     with --task, the episode's step limit (2 to 2147483647)\n"
         "  --seed S           seed of the agent's controller (default the scene's, 56789\n"
         "                     for the demo; 0 takes one\n"
         "                     fresh from the system and prints it, so the run can be\n"
         "                     repeated); with --task, the episode seed (0 to 2^63 - 1):\n"
         "                     the episode whose info gave episode_seed S, laid out as\n"
         "                     Env.reset(seed=S) lays it out\n"
         "  --controller NAME  what drives the agent: random (the default), or policy\n"
         "  --policy FILE      the policy file that --controller policy runs (implies it);\n"
         "                     a policy trained for a task also runs that task\n"
         "  --task NAME        play one episode of a task (reach or push) and print its\n"
         "                     return and success\n"
         "  --trace FILE       write every body's pose as CSV (step,time,body,name,x,y,angle)\n"
         "  --agent-trace FILE write the agent as CSV: its pose, every joint's angle and\n"
         "                     target, the controller's outputs, the eye's sectors and\n"
         "                     each part's largest touch reading\n"
         "  --trace-every K    write the traces after every K-th step (default 1)\n"
         "  --balls N          the benchmarks' scene instead: the demo scene with N balls in\n"
         "                     all (6 to 2000), the extra ones scattered without overlap\n"
         "  --ball-radius R    the scattered balls' radius (0.02 to 0.5; default: the\n"
         "                     demo's six radii in turn)\n"
         "  --profile          time each phase of the steps and print, after the summary,\n"
         "                     its total, its mean per step and its share of the steps,\n"
         "                     and the steps' median, 99.9th percentile and worst time\n"
         "  --quiet            no progress line on a terminal\n"
         "  --picture FILE     write the final state's picture as SVG, or PNG for a .png\n"
         "                     name, as the viewer's \"Capture\" does\n"
         "  --help             show this text\n";
}

bool parseRunOptions(const std::vector<std::string>& args, RunOptions& options, std::string& error) {
  // Tells a typed "--controller random" from the default of the same name: the first clashes with
  // --policy, the second gives way to it.
  bool controllerGiven = false;
  // A repeated option keeps its last value. --help does not end the loop, so a bad argument after
  // it still makes the parse fail.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    bool missing = false;
    std::uint64_t number = 0;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--profile") {
      options.profile = true;
    } else if (optionValue(args, i, "--balls", value, missing)) {
      // parseCount knows only an upper limit, so the lower one is tested here on the number it has
      // just stored.
      if (missing || !parseCount(value, options.balls, 2000) || options.balls < 6) {
        error = "--balls takes a whole number from 6 to 2000" + notValue(missing, value);
        return false;
      }
    } else if (optionValue(args, i, "--ball-radius", value, missing)) {
      char* end = nullptr;
      // `end` stays null when the value is missing; the test below looks at `missing` first and so
      // does not dereference it.
      const double r = missing ? 0.0 : std::strtod(value.c_str(), &end);
      // Written as a negated range so that NaN, which strtod accepts, is refused too: both
      // comparisons are false for it.
      if (missing || value.empty() || *end != '\0' || !(r >= 0.02 && r <= 0.5)) {
        error = "--ball-radius takes a number from 0.02 to 0.5" + notValue(missing, value);
        return false;
      }
      options.ballRadius = r;
    } else if (optionValue(args, i, "--steps", value, missing)) {
      if (missing || !parseCount(value, options.steps)) {
        error = "--steps takes a whole number from 0 to 4294967295" + notValue(missing, value);
        return false;
      }
    } else if (optionValue(args, i, "--seed", value, missing)) {
      // The wide episode limit applies here because --task may still follow; the 32-bit limit for
      // a run without a task is tested after the loop.
      if (missing || !parseCount(value, number, Environment::largestEpisodeSeed)) {
        error = "--seed takes a whole number from 0 to 9223372036854775807" + notValue(missing, value);
        return false;
      }
      options.seed = number;
      // Set even when the typed seed equals the default 56789, which `seed` alone could not show.
      options.seedGiven = true;
    } else if (optionValue(args, i, "--scene", value, missing)) {
      if (!takeFileName("--scene", missing, value, options.scenePath, error)) return false;
    } else if (optionValue(args, i, "--policy", value, missing)) {
      if (!takeFileName("--policy", missing, value, options.policyPath, error)) return false;
    } else if (optionValue(args, i, "--task", value, missing)) {
      // `kind` serves only the check; the options keep the task's name.
      TaskKind kind;
      if (missing || !taskFromName(value, kind)) {
        error = notOneOf("--task", taskNames(), missing, value);
        return false;
      }
      options.task = value;
    } else if (optionValue(args, i, "--controller", value, missing)) {
      const std::vector<std::string> names = runControllerNames();
      if (missing || std::find(names.begin(), names.end(), value) == names.end()) {
        error = notOneOf("--controller", names, missing, value);
        return false;
      }
      options.controller = value;
      controllerGiven = true;
    } else if (optionValue(args, i, "--trace-every", value, missing)) {
      if (missing || !parseCount(value, options.traceEvery) || options.traceEvery == 0) {
        error = "--trace-every takes a whole number from 1 to 4294967295" + notValue(missing, value);
        return false;
      }
    } else if (optionValue(args, i, "--trace", value, missing)) {
      if (!takeFileName("--trace", missing, value, options.tracePath, error)) return false;
    } else if (optionValue(args, i, "--agent-trace", value, missing)) {
      if (!takeFileName("--agent-trace", missing, value, options.agentTracePath, error)) return false;
    } else if (optionValue(args, i, "--picture", value, missing)) {
      if (!takeFileName("--picture", missing, value, options.picturePath, error)) return false;
    } else {
      error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  // Zero means "not given" for both: an accepted radius is at least 0.02 and an accepted count at
  // least 6.
  if (options.ballRadius > 0.0 && options.balls == 0) {
    error = "--ball-radius goes with --balls N";
    return false;
  }
  if (options.balls != 0 && (!options.scenePath.empty() || !options.task.empty())) {
    error = std::string("--balls builds a scene of its own; it does not go with ") +
            (!options.scenePath.empty() ? "--scene" : "--task");
    return false;
  }
  // Has to come before the controller is set to "policy" below, which would hide the clash.
  if (!options.policyPath.empty() && controllerGiven && options.controller != "policy") {
    error = "--policy runs a policy; it does not go with --controller " + options.controller;
    return false;
  }
  if (!options.policyPath.empty()) options.controller = "policy";
  // With a policy file the controller has just become "policy", so this catches "--controller
  // policy" typed without --policy.
  if (options.controller == "policy" && options.policyPath.empty()) {
    error = "--controller policy needs --policy FILE";
    return false;
  }
  // Seed 4294967296 passes the loop and is fine for an episode, but is one too large for the
  // controller's 32-bit seed.
  if (options.task.empty() && options.seed > maxCount) {
    error = "--seed takes a whole number from 0 to 4294967295 without --task";
    return false;
  }
  // The default of 1000 steps passes. "--steps 1" is accepted by the loop and refused here only
  // because a task is set.
  if (!options.task.empty() && (options.steps < 2 || options.steps > maxEpisodeSteps)) {
    error = "with --task, --steps takes a whole number from 2 to 2147483647";
    return false;
  }
  return true;
}

bool checkOutputsApart(const RunOptions& options, std::string& error) {
  // The order matters: the two files that are read come first, and `firstOutput` counts on that.
  // The paths are references into `options`, not copies.
  const struct {
    const char* option;
    const std::string& path;
  } files[] = {{"--scene", options.scenePath},
               {"--policy", options.policyPath},
               {"--trace", options.tracePath},
               {"--agent-trace", options.agentTracePath},
               {"--picture", options.picturePath}};
  const auto shown = [](const std::string& path) { return path == "-" ? std::string("standard output") : "'" + path + "'"; };
  constexpr std::size_t firstOutput = 2;  // files[0] and [1] are read, the others are written
  for (std::size_t i = 0; i < std::size(files); ++i) {
    // An empty path is an option not given. A "-" among the inputs is passed over, while among the
    // outputs it is compared as standard output.
    if (files[i].path.empty() || (i < firstOutput && files[i].path == "-")) continue;
    const std::optional<OutputIdentity> first = outputIdentity(files[i].path);
    // Without an identity there is nothing to compare, and a shareable one may serve several
    // options.
    if (!first || first->shareable) continue;
    // Starting at the larger of the two indices compares each pair once and leaves out scene
    // against policy, since two reads do not clash. The scene (0) meets 2, 3 and 4; the trace (2)
    // meets 3 and 4.
    for (std::size_t j = std::max(i + 1, firstOutput); j < std::size(files); ++j) {
      // A path without an identity compares unequal to `first`, which holds one here, and is
      // passed over.
      if (files[j].path.empty() || outputIdentity(files[j].path) != first) continue;
      if (i < firstOutput)
        error = std::string(files[j].option) + " " + shown(files[j].path) + " is the file that " + files[i].option +
                " reads; an output needs a file of its own";
      else
        error = std::string(files[i].option) + " " + shown(files[i].path) + " and " + files[j].option + " " +
                shown(files[j].path) + " are one file; each output needs a file of its own";
      return false;
    }
  }
  return true;
}

}  // namespace pelmora
