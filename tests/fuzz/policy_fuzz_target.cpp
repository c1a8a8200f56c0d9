// The fuzz target of the file readers: any bytes through the JSON parser, then
// through the policy reader and every check the programs make before a policy drives
// the agent. Besides the sanitizers' findings it stops on broken promises: a message
// of more than one line, a refused text that leaves a value behind, a member that
// find() does not give back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "control/policy.h"
#include "control/policy_file.h"
#include "env/policy_scene.h"
#include "json/json.h"
#include "scene/scene_world.h"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz target: %s\n", what);
  std::abort();
}

void oneLine(const std::string& message) {
  require(!message.empty(), "a refusal without a message");
  require(message.find('\n') == std::string::npos && message.find('\r') == std::string::npos,
          "a message of more than one line");
}

// Every value reached, as a reader would reach it.
void walk(const pelmora::JsonValue& value, int depth) {
  require(depth <= 64, "a document nested deeper than 64");
  using Kind = pelmora::JsonValue::Kind;
  switch (value.kind()) {
    case Kind::array: {
      const auto numbers = value.numbers();
      require(numbers.empty() || numbers.size() == value.size(), "numbers() of part of an array");
      for (std::size_t i = 0; i < value.size(); ++i) {
        const pelmora::JsonValue item = value.item(i);
        if (!numbers.empty()) require(item.isNumber() && item.number() == numbers[i], "item() differs from numbers()");
        walk(item, depth + 1);
      }
      break;
    }
    case Kind::object:
      for (std::size_t i = 0; i < value.size(); ++i) {
        const pelmora::JsonMember& member = value.member(i);
        require(member.name.isString(), "a member name that is not a string");
        require(value.find(member.name.string()) == &member.value, "find() misses a member");
        walk(member.value, depth + 1);
      }
      break;
    case Kind::number:
      require(value.number() == value.number() && value.number() - value.number() == 0.0, "a number that is not finite");
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pelmora::JsonDocument document;
  std::string error;
  if (pelmora::parseJson(text, document, error)) {
    walk(document.root(), 0);
  } else {
    oneLine(error);
    require(document.root().isNull(), "a refused text left a value");
  }

  pelmora::Policy policy;
  error.clear();
  if (!pelmora::parsePolicy(text, policy, error)) {
    oneLine(error);
    return 0;
  }
  // What the viewer and pelmora-run check next: the outputs' names, the task, the
  // channels; then one update, whose outputs must stay in [0, 1].
  pelmora::SceneWorld world(1);
  auto controller = pelmora::makePolicyController(policy, world, 1, error);
  if (controller == nullptr) {
    oneLine(error);
    return 0;
  }
  controller->update();
  for (const float output : controller->outputs) require(output >= 0.0f && output <= 1.0f, "an output outside [0, 1]");
  return 0;
}
