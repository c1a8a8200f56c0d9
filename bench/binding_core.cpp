// The C++ side of bench/binding_cost.py: the same steps as the script takes from
// Python, timed without Python, so that the difference is the binding's cost.
//
//   pelmora_binding_core env <task> <seed> <warm-up steps> <timed steps>
//   pelmora_binding_core vec <task> <count> <threads> <seed> <warm-up steps> <timed steps>
//
// Every action value is 0.6 and the episode limit is far away, so that the Python side
// can take exactly the same steps. Prints one line: nanoseconds per environment step,
// then whether an episode succeeded meanwhile (the script refuses such a run of one
// environment, which Env would stop; a batch resets it alike on both sides).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "env/environment.h"
#include "env/task.h"
#include "env/vector_environment.h"

namespace {

using namespace pelmora;

constexpr int longEpisode = 1000000000;
constexpr float actionValue = 0.6f;

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: pelmora_binding_core env <task> <seed> <warm-up> <steps>\n"
               "       pelmora_binding_core vec <task> <count> <threads> <seed> <warm-up> <steps>\n");
  std::exit(2);
}

long long number(const char* text, long long low) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < low) usage();
  return v;
}

TaskKind task(const char* name) {
  TaskKind kind{};
  if (!taskFromName(name, kind)) usage();
  return kind;
}

double nanosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

int runEnvironment(char** argv) {
  Environment env(task(argv[2]), longEpisode);
  const auto seed = static_cast<std::uint64_t>(number(argv[3], 0));
  const long long warm = number(argv[4], 0);
  const long long steps = number(argv[5], 1);
  env.reset(&seed, false);
  const std::vector<float> action(Environment::demoActionSize, actionValue);
  std::string error;
  bool ended = false;
  for (long long i = 0; i < warm; ++i) {
    if (!env.step(action.data(), action.size(), error)) return 1;
    ended = ended || env.terminated;
  }
  const auto start = std::chrono::steady_clock::now();
  for (long long i = 0; i < steps; ++i) {
    env.step(action.data(), action.size(), error);
    ended = ended || env.terminated;
  }
  std::printf("%.3f %d\n", nanosecondsSince(start) / static_cast<double>(steps), ended ? 1 : 0);
  return 0;
}

int runVector(char** argv) {
  const auto count = static_cast<int>(number(argv[3], 1));
  VectorEnvironment batch(count, task(argv[2]), longEpisode, static_cast<int>(number(argv[4], 1)));
  const auto seed = static_cast<std::uint64_t>(number(argv[5], 0));
  const long long warm = number(argv[6], 0);
  const long long steps = number(argv[7], 1);
  batch.reset(&seed);
  const std::vector<float> actions(batch.count() * Environment::demoActionSize, actionValue);
  std::string error;
  bool ended = false;
  const auto step = [&] {
    if (!batch.step(actions.data(), actions.size(), error)) std::exit(1);
    for (const std::uint8_t t : batch.terminated) ended = ended || t != 0;
  };
  for (long long i = 0; i < warm; ++i) step();
  const auto start = std::chrono::steady_clock::now();
  for (long long i = 0; i < steps; ++i) step();
  std::printf("%.3f %d\n", nanosecondsSince(start) / static_cast<double>(steps * count), ended ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "env") return runEnvironment(argv);
  if (argc == 8 && std::string(argv[1]) == "vec") return runVector(argv);
  usage();
}
