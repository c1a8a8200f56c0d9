/*
 * Turns a policy's JSON text into a Policy that has passed checkPolicy. readPolicyFile loads the
 * text under a size limit and hands it to parsePolicy, which tests format and version before the
 * contents, then reads names, normalisation and layers through small helpers. The caller's policy
 * is replaced only at the very end, so it stays as it was on failure. The stop check is passed
 * down to both the reading and the parsing.
 */
#include "control/policy_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>

#include "agent/agent.h"
#include "json/json.h"
#include "json/text_file.h"

namespace pelmora {

namespace {

// Reading stops at the first fault; each reader returns false with `error` set.
bool member(const JsonValue& object, const char* name, JsonValue::Kind kind, const JsonValue*& out,
            std::string& error) {
  // out is set before the tests: null when the member is missing, and pointing at the wrong kind
  // when that is the fault, so callers use it only after true.
  out = object.find(name);
  if (!out) return error = std::string("\"") + name + "\" is missing", false;
  if (out->kind() != kind)
    return error = std::string("\"") + name + "\" is " + jsonKindName(out->kind()) + ", not " + jsonKindName(kind),
           false;
  return true;
}

bool numbers(const JsonValue& array, const std::string& what, std::vector<double>& out, std::string& error) {
  const std::span<const double> all = array.numbers();
  // Equal sizes are taken as proof that every item is a number; only otherwise are the items
  // walked one by one, to name the first that is not.
  if (all.size() != array.size()) {
    for (std::size_t i = 0; i < array.size(); ++i)
      if (const JsonValue v = array.item(i); !v.isNumber())
        return error = what + " holds " + jsonKindName(v.kind()) + " where a number belongs", false;
  }
  out.assign(all.begin(), all.end());
  return true;
}

bool names(const JsonValue& array, const std::string& what, std::vector<std::string>& out, std::string& error) {
  out.clear();
  for (std::size_t i = 0; i < array.size(); ++i) {
    const JsonValue v = array.item(i);
    if (!v.isString()) return error = what + " holds " + jsonKindName(v.kind()) + " where a name belongs", false;
    out.emplace_back(v.string());
  }
  return true;
}

bool layerFrom(const JsonValue& value, std::size_t index, PolicyLayer& layer, std::string& error) {
  const std::string which = "layer " + std::to_string(index + 1);
  if (!value.isObject()) return error = which + " is " + jsonKindName(value.kind()) + ", not an object", false;
  const JsonValue* weights = nullptr;
  const JsonValue* bias = nullptr;
  if (!member(value, "weights", JsonValue::Kind::array, weights, error) ||
      !member(value, "bias", JsonValue::Kind::array, bias, error))
    return error = which + ": " + error, false;
  layer.outputs = weights->size();
  // The shape comes from the data: [[1, 2, 3], [4, 5, 6]] gives 2 outputs and 3 inputs, stored as
  // 1 to 6 with the second row from index 3. Without rows there is no item 0 to ask, so inputs is
  // 0; checkPolicy refuses such a layer later.
  layer.inputs = layer.outputs ? weights->item(0).size() : 0;
  layer.weights.clear();
  layer.weights.reserve(layer.outputs * layer.inputs);
  for (std::size_t r = 0; r < layer.outputs; ++r) {
    const JsonValue row = weights->item(r);
    std::vector<double> values;
    if (!row.isArray()) return error = which + ": weight row " + std::to_string(r + 1) + " is not an array", false;
    if (!numbers(row, which + "'s weights", values, error)) return false;
    // The first row set the width, so a ragged matrix is caught here, before its values could
    // shift the rows after it.
    if (values.size() != layer.inputs)
      return error = which + ": weight rows have different lengths (" + std::to_string(layer.inputs) + " and " +
                     std::to_string(values.size()) + ")",
             false;
    layer.weights.insert(layer.weights.end(), values.begin(), values.end());
  }
  if (!numbers(*bias, which + "'s bias", layer.bias, error)) return false;
  if (layer.bias.size() != layer.outputs)
    return error = which + " has " + std::to_string(layer.bias.size()) + " biases for " +
                   std::to_string(layer.outputs) + " weight rows",
           false;
  return true;
}

}  // namespace

std::string policyFileTooLarge() {
  return "not a policy: larger than " + std::to_string(policyFileLimit >> 20) + " MiB";
}

bool parsePolicy(std::string_view text, Policy& policy, std::string& error, const JsonStopCheck& stopped) {
  if (text.size() > policyFileLimit) return error = policyFileTooLarge(), false;
  JsonDocument document;
  std::string why;
  // An interruption is passed on bare, so that it is not told as a fault of the JSON.
  if (!parseJson(text, document, why, stopped)) return error = why == "interrupted" ? why : "not JSON: " + why, false;
  const JsonValue& root = document.root();
  if (!root.isObject()) return error = "not a policy: the file holds " + std::string(jsonKindName(root.kind())), false;
  const JsonValue* format = root.find("format");
  if (!format || !format->isString() || format->string() != policyFileFormat)
    return error = std::string("not a policy: \"format\" is not \"") + policyFileFormat + "\"", false;
  const JsonValue* version = nullptr;
  if (!member(root, "version", JsonValue::Kind::number, version, error)) return false;
  if (version->number() != policyFileVersion) {
    char number[32];
    // to_chars writes the shortest text that reads back as the same double, at most 24 characters,
    // so 32 are enough. It adds no closing zero, hence the end taken from written.ptr. A version
    // of 1.5 is told as 1.5, not rounded.
    const auto written = std::to_chars(number, number + sizeof number, version->number());
    return error = "version " + std::string(number, written.ptr) + " is unknown; this program reads version " +
                   std::to_string(policyFileVersion),
           false;
  }
  Policy read;
  // A missing task and a null one both leave the name empty; any other kind but a string is
  // refused.
  if (const JsonValue* task = root.find("task"); task && !task->isNull()) {
    if (!task->isString()) return error = "\"task\" is " + std::string(jsonKindName(task->kind())) + ", not a string", false;
    read.task = task->string();
  }
  const JsonValue* observation = nullptr;
  const JsonValue* normalisation = nullptr;
  const JsonValue* layers = nullptr;
  const JsonValue* outputs = nullptr;
  // The || stops at the first fault, so error names that one, and past this point all four
  // pointers are set.
  if (!member(root, "observation", JsonValue::Kind::array, observation, error) ||
      !member(root, "normalisation", JsonValue::Kind::object, normalisation, error) ||
      !member(root, "layers", JsonValue::Kind::array, layers, error) ||
      !member(root, "outputs", JsonValue::Kind::array, outputs, error))
    return false;
  if (!names(*observation, "\"observation\"", read.observation, error) ||
      !names(*outputs, "\"outputs\"", read.outputs, error))
    return false;
  const JsonValue* offset = nullptr;
  const JsonValue* scale = nullptr;
  if (!member(*normalisation, "offset", JsonValue::Kind::array, offset, error) ||
      !member(*normalisation, "scale", JsonValue::Kind::array, scale, error))
    return error = "normalisation: " + error, false;
  if (!numbers(*offset, "the offsets", read.offset, error) || !numbers(*scale, "the scales", read.scale, error))
    return false;
  for (std::size_t l = 0; l < layers->size(); ++l) {
    read.layers.emplace_back();
    // Filled in place: the reference from back() is used up before the next emplace_back may move
    // the layers.
    if (!layerFrom(layers->item(l), l, read.layers.back(), error)) return false;
  }
  // Which creature it drives is known only when it is bound: here the layers must
  // reach the outputs the file names.
  if (!checkPolicy(read, read.outputs.size(), error)) return false;
  policy = std::move(read);
  return true;
}

bool readPolicyText(const std::string& path, std::string& text, std::string& error, const JsonStopCheck& stopped) {
  return readTextFile(path, policyFileLimit, policyFileTooLarge(), text, error, stopped);
}

bool readPolicyFile(const std::string& path, Policy& policy, std::string& error, const JsonStopCheck& stopped) {
  std::string text;
  if (!readPolicyText(path, text, error, stopped)) return false;
  std::string why;
  // Faults in the content get the path put before them here; an error from readPolicyText is
  // passed on as it came.
  if (!parsePolicy(text, policy, why, stopped)) return error = path + ": " + why, false;
  return true;
}

}  // namespace pelmora
