/*
 * Turns the viewer's command line into a ViewerOptions and writes the help text, both from one
 * static table, so an option that is parsed is also listed. The parser splits an argument into
 * name and value, finds the row of that name and calls the row's function, which checks the value
 * and stores it. Arguments take effect from left to right, and the first bad one ends the parse.
 * Options stored before it stay changed, so after a false result the caller must not use them.
 */
#include "viewer/viewer_options.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace pelmora {

namespace {

// One command-line option. A new option is one more row of `optionTable()`.
struct OptionRow {
  const char* name;   // "--seed"
  const char* value;  // "S", or null for a switch
  // viewerUsage() cuts a line at 255 characters, its newline included: beside a left column of up
  // to 23, this text has room for 228.
  const char* help;
  // Stores the value; false when it is not acceptable, with `error` saying why.
  std::function<bool(const std::string& value, ViewerOptions&, std::string& error)> apply;
};

bool parseUnsigned32(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The number must be the whole text: "12x" stops at the x and fails, though value is then
  // already 12. 4294967296 is out of range and leaves value as it was.
  return ec == std::errc() && ptr == end;
}

bool parsePositiveSeconds(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars also reads "inf" and "nan", hence the finite test. "-1" is refused here too, but
  // only after it was written to value.
  return ec == std::errc() && ptr == end && std::isfinite(value) && value > 0.0;
}

const std::vector<OptionRow>& optionTable() {
  static const std::vector<OptionRow> table = {
      {"--scene", "FILE", "show the scene in FILE (docs/scene-format.md) instead of the demo",
       [](const std::string& v, ViewerOptions& o, std::string& error) {
         if (v.empty()) {
           error = "--scene needs a file name";
           return false;
         }
         auto file = std::make_shared<SceneFile>();
         if (!SceneFile::load(v, *file, error)) return false;
         // Path and scene are set only after the load succeeded, so they belong together; on
         // failure the message is the one load() gave.
         o.scenePath = v;
         o.scene = std::move(file);
         return true;
       }},
      {"--seed", "S",
       "seed of the agent's random controller (default 56789, or the scene's own; 0 takes one from the system)",
       [](const std::string& v, ViewerOptions& o, std::string& error) {
         if (parseUnsigned32(v, o.seed)) {
           o.seedGiven = true;
           return true;
         }
         error = "--seed takes a whole number from 0 to 4294967295, not '" + v + "'";
         return false;
       }},
      {"--policy", "FILE",
       "let the policy in FILE drive the agent: the scene's first creature, or its task's (a policy trained "
       "for a task also runs that task)",
       [](const std::string& v, ViewerOptions& o, std::string& error) {
         if (!v.empty()) {
           o.policyPath = v;
           return true;
         }
         error = "--policy needs a file name";
         return false;
       }},
      {"--view", "LIST",
       "start with these views on, comma-separated: touch, eye, contacts, drag, charts",
       [](const std::string& v, ViewerOptions& o, std::string& error) {
         std::size_t start = 0;
         // With "touch,eye" start goes 0, 6, 10 and the loop ends past the size of 9. The <= lets
         // an empty last name through to the check, so "" and "touch," are refused.
         while (start <= v.size()) {
           const std::size_t comma = std::min(v.find(',', start), v.size());
           const std::string name = v.substr(start, comma - start);
           if (name == "touch") o.views.touch = true;
           else if (name == "eye") o.views.eye = true;
           else if (name == "contacts") o.views.contacts = true;
           else if (name == "drag") o.views.drag = true;
           else if (name == "charts") o.views.charts = true;
           else {
             error = "--view takes touch, eye, contacts, drag or charts, comma-separated, not '" + name + "'";
             return false;
           }
           start = comma + 1;
         }
         return true;
       }},
      {"--paused", nullptr, "start stopped, in \"Step by step\"",
       [](const std::string&, ViewerOptions& o, std::string&) {
         o.paused = true;
         return true;
       }},
      {"--measure-speed", "SECONDS",
       "run at \"Maximum speed\" for this long, print the step and frame rates, and close",
       [](const std::string& v, ViewerOptions& o, std::string& error) {
         if (parsePositiveSeconds(v, o.measureSeconds)) return true;
         error = "--measure-speed takes a number of seconds greater than 0, not '" + v + "'";
         return false;
       }},
      {"--help", nullptr, "show this text",
       [](const std::string&, ViewerOptions& o, std::string&) {
         o.help = true;
         return true;
       }},
  };
  return table;
}

}  // namespace

bool parseViewerOptions(const std::vector<std::string>& args, ViewerOptions& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasValue = false;
    // Only the first = splits: "--scene=a=b" gives the value "a=b". "--seed=" counts as having a
    // value, an empty one, which the row's function refuses.
    if (const std::size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
      hasValue = true;
    }
    if (arg == "-h") arg = "--help";
    const OptionRow* row = nullptr;
    for (const OptionRow& candidate : optionTable()) {
      if (arg == candidate.name) row = &candidate;
    }
    if (row == nullptr) {
      error = "unknown option '" + args[i] + "' (see --help)";
      return false;
    }
    if (row->value == nullptr) {
      if (hasValue) {
        error = std::string(row->name) + " takes no value";
        return false;
      }
    } else if (!hasValue) {
      if (i + 1 >= args.size()) {
        error = std::string(row->name) + " needs a value: " + row->name + " " + row->value;
        return false;
      }
      // The next argument is taken whatever it looks like, so "--scene --paused" names a file
      // "--paused". Advancing i keeps it from being read as an option as well.
      value = args[++i];
    }
    // --help does not end the loop: a bad argument after it still fails the parse.
    if (!row->apply(value, options, error)) return false;
  }
  return true;
}

std::string viewerUsage() {
  std::string text = "usage: pelmora [OPTION...]\n  Shows a scene in a window: the demo, or --scene's file.\n";
  for (const OptionRow& option : optionTable()) {
    char line[256];
    const std::string left = std::string(option.name) + (option.value != nullptr ? " " : "") +
                             (option.value != nullptr ? option.value : "");
    std::snprintf(line, sizeof line, "  %-23s %s\n", left.c_str(), option.help);
    text += line;
  }
  return text;
}

}  // namespace pelmora
