// The low-level Python module _pelmora: the demo scene as `World`, its agent's
// observation as a NumPy array that shares memory with the world, and the picture;
// the learning environments as `Environment` and `VectorEnvironment`.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/controller.h"
#include "agent/observation.h"
#include "agent/policy.h"
#include "agent/policy_file.h"
#include "env/environment.h"
#include "env/episode.h"
#include "env/policy_scene.h"
#include "env/task.h"
#include "env/vector_environment.h"
#include "picture/picture.h"
#include "scene/demo_world.h"
#include "world/state_digest.h"

namespace py = pybind11;

namespace {

// A Python int in [0, 2**32 - 1]; anything else raises with the argument's name.
// Booleans are ints to Python, but a seed of True is a mistake, not a choice.
std::uint32_t toSeed(const py::handle& value) {
  if (PyBool_Check(value.ptr()) || PyIndex_Check(value.ptr()) == 0) {
    throw py::type_error("seed must be an int, not " + std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  const py::int_ seed = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!seed) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(seed.ptr(), &overflow);
  if (overflow != 0 || v < 0 || v > 0xffffffffLL) {
    throw py::value_error("seed must be in [0, 2**32 - 1] (0 takes a fresh one), got " +
                          std::string(py::repr(value)));
  }
  return static_cast<std::uint32_t>(v);
}

// The coordinates reach the mouse spring as they are: a NaN or an infinity would
// spread into every body the spring touches.
void checkPoint(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw py::value_error("the mouse position must be finite, got (" + std::to_string(x) + ", " +
                          std::to_string(y) + ")");
  }
}

py::array_t<float> channelBounds(const std::vector<pelmora::ObservationChannel>& channels, bool high) {
  py::array_t<float> out(static_cast<py::ssize_t>(channels.size()));
  float* data = out.mutable_data();
  for (std::size_t i = 0; i < channels.size(); ++i) data[i] = high ? channels[i].high : channels[i].low;
  return out;
}

py::list channelNames(const std::vector<pelmora::ObservationChannel>& channels) {
  py::list names;
  for (const pelmora::ObservationChannel& c : channels) names.append(c.name);
  return names;
}

// Every body's x, y and angle, a row each.
py::array_t<double> posesOf(const pelmora::World& world) {
  const auto& bodies = world.bodies;
  py::array_t<double> out({static_cast<py::ssize_t>(bodies.size()), py::ssize_t{3}});
  auto p = out.mutable_unchecked<2>();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const auto row = static_cast<py::ssize_t>(i);
    p(row, 0) = bodies[i]->position.x;
    p(row, 1) = bodies[i]->position.y;
    p(row, 2) = bodies[i]->angle;
  }
  return out;
}

py::list bodyNamesOf(const pelmora::World& world) {
  py::list names;
  for (const pelmora::Body* body : world.bodies) names.append(body->name);
  return names;
}

// The picture's bytes as a (height, width, 3) array.
py::array_t<std::uint8_t> pictureArray(const std::vector<std::uint8_t>& rgb) {
  constexpr py::ssize_t h = pelmora::pictureHeight;
  constexpr py::ssize_t w = pelmora::pictureWidth;
  if (rgb.size() != static_cast<std::size_t>(h * w * 3)) {
    throw std::runtime_error("the picture has " + std::to_string(rgb.size()) + " bytes, not " +
                             std::to_string(h * w * 3));
  }
  py::array_t<std::uint8_t> out({h, w, py::ssize_t{3}});
  std::memcpy(out.mutable_data(), rgb.data(), rgb.size());
  return out;
}

// Guards an object that a call may use without the GIL: while one runs, other calls
// raise instead of racing it, and a closed object raises on every use.
class Guarded {
 public:
  explicit Guarded(const char* what) : what(what) {}

  void checkIdle() const {
    if (busy.load()) throw std::runtime_error(std::string("this ") + what + " is busy in another thread; use it from one thread at a time");
  }

  class Busy {
   public:
    explicit Busy(Guarded& g) : flag(g.busy) {
      if (flag.exchange(true)) {
        throw std::runtime_error(std::string("this ") + g.what + " is busy in another thread; use it from one thread at a time");
      }
    }
    ~Busy() { flag.store(false); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    std::atomic<bool>& flag;
  };

  [[noreturn]] void closedError() const { throw std::runtime_error(std::string("this ") + what + " is closed"); }

 private:
  const char* what;
  std::atomic<bool> busy{false};
};

// The demo scene with the agent's observation kept in a buffer that every step
// refreshes. One Python thread at a time: stepping and painting let go of the GIL,
// and meanwhile every other call on the same world raises instead of racing it.
class PyWorld {
 public:
  PyWorld(std::uint32_t seed, bool everySensor)
      : world(std::make_unique<pelmora::DemoWorld>(seed)),
        observation(*world->agent, everySensor),
        buffer(observation.size()) {
    observation.write(buffer.data());
  }

  void step(long long n) {
    if (n < 0) throw py::value_error("n must be at least 0, got " + std::to_string(n));
    const Guarded::Busy busy(guard);
    py::gil_scoped_release release;
    for (long long i = 0; i < n; ++i) world->step();
    observation.write(buffer.data());
  }

  // A read-only view of the buffer, kept alive by `self`: the same array shows every
  // later step's values, without a copy.
  static py::array_t<float> observationView(py::object self) {
    PyWorld& w = self.cast<PyWorld&>();
    w.checkIdle();
    py::array_t<float> view({static_cast<py::ssize_t>(w.buffer.size())}, {sizeof(float)}, w.buffer.data(), self);
    view.attr("flags").attr("writeable") = false;
    return view;
  }

  py::list observationNames() {
    checkIdle();
    return channelNames(observation.channels());
  }

  py::array_t<float> observationBound(bool high) {
    checkIdle();
    return channelBounds(observation.channels(), high);
  }

  py::array_t<double> poses() {
    checkIdle();
    return posesOf(*world);
  }

  py::list bodyNames() {
    checkIdle();
    return bodyNamesOf(*world);
  }

  bool grab(double x, double y) {
    checkIdle();
    checkPoint(x, y);
    return world->mouseLeftDown(static_cast<float>(x), static_cast<float>(y));
  }

  void drag(double x, double y) {
    checkIdle();
    checkPoint(x, y);
    world->mouseMove(static_cast<float>(x), static_cast<float>(y));
  }

  void release() {
    checkIdle();
    world->mouseLeftUp(world->mouseX, world->mouseY);
  }

  bool holding() {
    checkIdle();
    return world->pickedBody != nullptr;
  }

  std::uint64_t digest() {
    checkIdle();
    return pelmora::stateDigest(*world);
  }

  std::uint32_t stepCount() {
    checkIdle();
    return world->stepCount;
  }

  double time() {
    checkIdle();
    return world->time;
  }

  // The seed the controller took: the one given, or for 0 the fresh one it drew.
  std::uint32_t seed() {
    checkIdle();
    return static_cast<const pelmora::RandomController*>(world->agent->controller)->seed;
  }

  py::array_t<std::uint8_t> picture() {
    std::vector<std::uint8_t> rgb;
    {
      const Guarded::Busy busy(guard);
      py::gil_scoped_release release;
      rgb = pelmora::pictureRgb(*world);
    }
    return pictureArray(rgb);
  }

 private:
  void checkIdle() const { guard.checkIdle(); }

  std::unique_ptr<pelmora::DemoWorld> world;
  pelmora::AgentObservation observation;  // reads the agent that `world` owns
  std::vector<float> buffer;              // never resized: views point into it
  Guarded guard{"World"};
};

// The learning environments.

// A Python int in [0, 2**64 - 1]: every episode seed is one, and any of them is valid.
std::uint64_t toEpisodeSeed(const py::handle& value) {
  if (PyBool_Check(value.ptr()) || PyIndex_Check(value.ptr()) == 0) {
    throw py::type_error("seed must be an int or None, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  const py::int_ seed = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!seed) throw py::error_already_set();
  const unsigned long long v = PyLong_AsUnsignedLongLong(seed.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw py::value_error("seed must be in [0, 2**64 - 1], got " + std::string(py::repr(value)));
  }
  return v;
}

pelmora::TaskKind toTask(const std::string& name) {
  pelmora::TaskKind task{};
  if (!pelmora::taskFromName(name, task)) {
    std::string known;
    for (const std::string& n : pelmora::taskNames()) {
      if (!known.empty()) known.append(", ");
      known.append("'").append(n).append("'");
    }
    throw py::value_error("unknown task '" + name + "'; the tasks are " + known);
  }
  return task;
}

std::string shapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) text += std::to_string(a.shape(i)) + (a.ndim() == 1 ? "," : (i + 1 < a.ndim() ? ", " : ""));
  return text + ")";
}

// Reads `rows` actions (rows 0: one action of shape (16,), else shape (rows, 16)) into
// `out`, clipped into [0, 1]. Real numbers only: a complex, text or object array is a
// mistake that a cast would hide. Rows with skip[row] set are ignored (their actions
// are not used) and may hold anything. Nothing is written unless every check passes.
void readActions(const py::handle& action, py::ssize_t rows, const std::uint8_t* skip, std::vector<float>& out) {
  constexpr auto size = static_cast<py::ssize_t>(pelmora::Environment::actionSize);
  const py::array raw = py::array::ensure(action);
  if (!raw) throw py::value_error("an action must be an array of numbers");
  const char kind = raw.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') {
    throw py::type_error("an action must hold real numbers, not dtype " + std::string(py::str(raw.dtype())));
  }
  const bool single = rows == 0;
  const bool shapeOk = single ? raw.ndim() == 1 && raw.shape(0) == size
                              : raw.ndim() == 2 && raw.shape(0) == rows && raw.shape(1) == size;
  if (!shapeOk) {
    const std::string want = single ? "(" + std::to_string(size) + ",)"
                                    : "(" + std::to_string(rows) + ", " + std::to_string(size) + ")";
    throw py::value_error("actions must have shape " + want + ", got " + shapeText(raw));
  }
  // Checked and clipped in double, so that a finite value beyond float's range is
  // clipped like any other rather than turned into an infinity.
  const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(raw);
  if (!values) throw py::error_already_set();
  const double* v = values.data();
  const py::ssize_t n = std::max<py::ssize_t>(rows, 1);
  for (py::ssize_t r = 0; r < n; ++r) {
    if (skip != nullptr && skip[r] != 0) continue;
    for (py::ssize_t k = 0; k < size; ++k) {
      if (!std::isfinite(v[r * size + k])) {
        throw py::value_error(std::string("action value ") + (single ? "" : "[" + std::to_string(r) + "]") + "[" +
                              std::to_string(k) + "] is not finite: " + std::to_string(v[r * size + k]));
      }
    }
  }
  out.resize(static_cast<std::size_t>(n * size));
  for (py::ssize_t i = 0; i < n * size; ++i) {
    const double x = std::isfinite(v[i]) ? std::clamp(v[i], 0.0, 1.0) : 0.5;  // non-finite only in skipped rows
    out[static_cast<std::size_t>(i)] = static_cast<float>(x);
  }
}

py::array_t<float> floatCopy(const std::vector<float>& values, std::vector<py::ssize_t> shape) {
  py::array_t<float> out(shape);
  std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(float));
  return out;
}

// An environment owned by Python: reached through get(), which refuses a closed or busy
// one, and freed by close().
template <typename Core>
class Owned {
 public:
  Core& get() {
    if (!core) guard.closedError();
    guard.checkIdle();
    return *core;
  }

  void close() {
    guard.checkIdle();
    core.reset();
  }
  bool closed() const { return !core; }

 protected:
  Owned(const char* what, std::unique_ptr<Core> made) : guard(what), core(std::move(made)) {}

  Guarded guard;

 private:
  std::unique_ptr<Core> core;
};

class PyEnvironment : public Owned<pelmora::Environment> {
 public:
  PyEnvironment(const std::string& task, int maxSteps)
      : Owned("Environment", std::make_unique<pelmora::Environment>(toTask(task), maxSteps)), taskName(task) {}

  void reset(const py::object& seed, bool demoLayout) {
    std::uint64_t value = 0;
    const bool seeded = !seed.is_none();
    if (seeded) value = toEpisodeSeed(seed);
    pelmora::Environment& e = get();
    const Guarded::Busy busy(guard);
    py::gil_scoped_release release;
    e.reset(seeded ? &value : nullptr, demoLayout);
  }

  void step(const py::handle& action) {
    pelmora::Environment& e = get();
    readActions(action, 0, nullptr, actions);
    std::string error;
    bool ok = false;
    {
      const Guarded::Busy busy(guard);
      py::gil_scoped_release release;
      ok = e.step(actions.data(), actions.size(), error);
    }
    if (!ok) throw py::value_error(error);  // readActions refuses all that step would
  }

  py::array_t<std::uint8_t> picture() {
    pelmora::Environment& e = get();
    std::vector<std::uint8_t> rgb;
    {
      const Guarded::Busy busy(guard);
      py::gil_scoped_release release;
      rgb = pelmora::pictureRgb(e.world(), [&e](pelmora::Painter& painter) { e.task().draw(painter); });
    }
    return pictureArray(rgb);
  }

  py::array_t<double> poses() { return posesOf(get().world()); }

  py::list bodyNames() { return bodyNamesOf(get().world()); }

  const std::string taskName;

 private:
  std::vector<float> actions;
};

class PyVectorEnvironment : public Owned<pelmora::VectorEnvironment> {
 public:
  PyVectorEnvironment(int count, const std::string& task, int maxSteps, int threads)
      : Owned("VectorEnvironment", std::make_unique<pelmora::VectorEnvironment>(count, toTask(task), maxSteps, threads)),
        taskName(task) {}

  void reset(const py::object& seed) {
    std::uint64_t value = 0;
    const bool seeded = !seed.is_none();
    if (seeded) value = toEpisodeSeed(seed);
    pelmora::VectorEnvironment& e = get();
    const Guarded::Busy busy(guard);
    py::gil_scoped_release release;
    e.reset(seeded ? &value : nullptr);
  }

  void step(const py::handle& actionBatch) {
    pelmora::VectorEnvironment& e = get();
    // An environment whose episode ended (either flag set) is reset by this step,
    // which ignores its action: exactly the ones the C++ side does not check.
    ended.resize(e.count());
    for (std::size_t i = 0; i < e.count(); ++i) ended[i] = (e.terminated[i] | e.truncated[i]) != 0 ? 1 : 0;
    readActions(actionBatch, static_cast<py::ssize_t>(e.count()), ended.data(), actions);
    std::string error;
    bool ok = false;
    {
      const Guarded::Busy busy(guard);
      py::gil_scoped_release release;
      ok = e.step(actions.data(), actions.size(), error);
    }
    if (!ok) throw py::value_error(error);
  }

  py::array_t<float> observations() {
    pelmora::VectorEnvironment& e = get();
    return floatCopy(e.observations, {static_cast<py::ssize_t>(e.count()), static_cast<py::ssize_t>(e.observationSize())});
  }

  py::array_t<bool> flags(const std::vector<std::uint8_t>& values) {
    py::array_t<bool> out(static_cast<py::ssize_t>(values.size()));
    bool* data = out.mutable_data();
    for (std::size_t i = 0; i < values.size(); ++i) data[i] = values[i] != 0;
    return out;
  }

  // One value per environment, read from each.
  template <typename T, typename Read>
  py::array_t<T> perEnvironment(Read read) {
    pelmora::VectorEnvironment& e = get();
    py::array_t<T> out(static_cast<py::ssize_t>(e.count()));
    T* data = out.mutable_data();
    for (std::size_t i = 0; i < e.count(); ++i) data[i] = static_cast<T>(read(e.environment(i)));
    return out;
  }

  const std::string taskName;

 private:
  std::vector<float> actions;
  std::vector<std::uint8_t> ended;
};

// Policies, for training and evaluation: their text is a policy file's.

pelmora::Policy toPolicy(const std::string& text) {
  pelmora::Policy policy;
  std::string error;
  // Ctrl+C during a long parse: the parse ends and KeyboardInterrupt is raised.
  bool signalled = false;
  const auto stopped = [&] { return signalled = signalled || PyErr_CheckSignals() != 0; };
  if (!pelmora::parsePolicy(text, policy, error, stopped)) {
    if (signalled) throw py::error_already_set();
    throw py::value_error("policy: " + error);
  }
  return policy;
}

// What the programs check before a policy drives the agent, from the file's text (str
// or bytes): it is a sound policy, its outputs are named as the agent's are, its task
// is known and the agent (with that task) observes every channel it reads.
void checkPolicyText(const py::object& given) {
  // A str is encoded as it stands: a lone surrogate in it is then invalid UTF-8, which
  // the reader refuses in one line, as it would in a file.
  py::bytes bytes;
  if (py::isinstance<py::str>(given)) {
    PyObject* encoded = PyUnicode_AsEncodedString(given.ptr(), "utf-8", "surrogatepass");
    if (encoded == nullptr) throw py::error_already_set();
    bytes = py::reinterpret_steal<py::bytes>(encoded);
  } else if (py::isinstance<py::bytes>(given)) {
    bytes = py::reinterpret_borrow<py::bytes>(given);
  } else {
    throw py::type_error("policy: a policy file's text must be str or bytes, not " +
                         std::string(py::str(py::type::of(given).attr("__name__"))));
  }
  pelmora::Policy policy = toPolicy(std::string(bytes));
  std::string error;
  pelmora::DemoWorld world(1);
  if (!pelmora::makePolicyController(std::move(policy), world, 1, error)) throw py::value_error("policy: " + error);
}

std::vector<std::uint64_t> toSeeds(const py::handle& seeds) {
  std::vector<std::uint64_t> out;
  for (const py::handle& seed : py::iter(seeds)) out.push_back(toEpisodeSeed(seed));
  if (out.empty()) throw py::value_error("seeds must not be empty");
  return out;
}

// The (members, seeds) tables of returns and successes.
py::tuple scoresTuple(const std::vector<double>& returns, const std::vector<unsigned char>& successes,
                      py::ssize_t rows, py::ssize_t columns, std::uint64_t steps) {
  py::array_t<double> r({rows, columns});
  py::array_t<bool> s({rows, columns});
  std::copy(returns.begin(), returns.end(), r.mutable_data());
  for (std::size_t i = 0; i < successes.size(); ++i) s.mutable_data()[i] = successes[i] != 0;
  return py::make_tuple(r, s, steps);
}

py::tuple scorePolicies(const std::string& taskName, int maxSteps, const std::string& policyText,
                        const py::array_t<double, py::array::c_style | py::array::forcecast>& parameters,
                        const py::handle& seedsArgument) {
  const pelmora::TaskKind task = toTask(taskName);
  if (maxSteps < 2) throw py::value_error("max_steps must be at least 2");
  const pelmora::Policy shape = toPolicy(policyText);
  const std::vector<std::uint64_t> seeds = toSeeds(seedsArgument);
  const auto count = static_cast<py::ssize_t>(shape.parameterCount());
  if (parameters.ndim() != 2 || parameters.shape(1) != count)
    throw py::value_error("parameters must have shape (members, " + std::to_string(count) + "), not " +
                          shapeText(parameters));
  const py::ssize_t members = parameters.shape(0);
  std::vector<double> returns(static_cast<std::size_t>(members) * seeds.size());
  std::vector<unsigned char> successes(returns.size());
  std::uint64_t steps = 0;
  std::string error;
  {
    py::gil_scoped_release release;
    try {
      pelmora::scorePolicies(task, maxSteps, shape, parameters.data(), static_cast<std::size_t>(members),
                             seeds.data(), seeds.size(), returns.data(), successes.data(), steps);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
  }
  if (!error.empty()) throw py::value_error(error);
  return scoresTuple(returns, successes, members, static_cast<py::ssize_t>(seeds.size()), steps);
}

py::tuple playEpisodes(const std::string& taskName, int maxSteps, const py::object& policyText,
                       const py::handle& seedsArgument) {
  const pelmora::TaskKind task = toTask(taskName);
  if (maxSteps < 2) throw py::value_error("max_steps must be at least 2");
  const bool random = policyText.is_none();
  pelmora::Policy policy;
  if (!random) policy = toPolicy(policyText.cast<std::string>());
  const std::vector<std::uint64_t> seeds = toSeeds(seedsArgument);
  std::vector<double> returns(seeds.size());
  std::vector<unsigned char> successes(seeds.size());
  std::uint64_t steps = 0;
  std::string error;
  {
    py::gil_scoped_release release;
    pelmora::Environment env(task, maxSteps);
    std::unique_ptr<pelmora::Actor> actor;
    if (!random) actor = pelmora::PolicyActor::make(policy, env, error);
    for (std::size_t e = 0; e < seeds.size() && error.empty(); ++e) {
      if (random) actor = std::make_unique<pelmora::RandomActor>(pelmora::randomControllerSeed(seeds[e]));
      const pelmora::EpisodeResult result = pelmora::playEpisode(env, seeds[e], *actor);
      returns[e] = result.episodeReturn;
      successes[e] = result.success ? 1 : 0;
      steps += static_cast<std::uint64_t>(result.steps);
    }
  }
  if (!error.empty()) throw py::value_error("policy: " + error);
  return scoresTuple(returns, successes, 1, static_cast<py::ssize_t>(seeds.size()), steps);
}

py::array_t<float> policyAct(const std::string& policyText,
                             const py::array_t<float, py::array::c_style | py::array::forcecast>& x) {
  const pelmora::Policy policy = toPolicy(policyText);
  const auto n = static_cast<py::ssize_t>(policy.observation.size());
  if (x.ndim() != 1 || x.shape(0) != n)
    throw py::value_error("the observation must have shape (" + std::to_string(n) + ",), not " + shapeText(x));
  py::array_t<float> out(static_cast<py::ssize_t>(policy.outputs.size()));
  std::vector<double> scratch;
  policy.act(x.data(), out.mutable_data(), scratch);
  return out;
}

}  // namespace

PYBIND11_MODULE(_pelmora, m) {
  m.doc() = "Pelmora's two-dimensional rigid-body world, seen from Python.";

  py::class_<PyWorld>(m, "World", R"doc(
The demo scene: a 6 x 4 box, the agent "Pelmora", six balls, four capsules and a
double ball. Lengths are world units (the box spans x in [0, 6], y in [0, 4]), angles
radians, one step 0.02 simulated seconds.

seed seeds the agent's controller: an int in [0, 2**32 - 1], where 0 takes one from
the clock (read it back from `seed` to repeat the run). every_sensor adds every touch
sensor to the observation.

A World is used by one Python thread at a time: step() and picture() release the GIL,
and any other call on the same World made meanwhile raises RuntimeError.)doc")
      .def(py::init([](const py::object& seed, bool everySensor) {
             return std::make_unique<PyWorld>(toSeed(seed), everySensor);
           }),
           py::arg("seed") = pelmora::RandomController::defaultSeed, py::arg("every_sensor") = false)
      .def("step", &PyWorld::step, py::arg("n") = 1,
           "Takes n steps (n >= 0) without holding the GIL, then refreshes the observation.")
      .def_property_readonly("observation", &PyWorld::observationView,
                             "The agent's observation, float32 of shape (size,): a read-only view that "
                             "every step refreshes in place (copy it to keep a step's values).")
      .def_property_readonly("observation_names", &PyWorld::observationNames, "The name of every observation channel.")
      .def_property_readonly("observation_low", [](PyWorld& w) { return w.observationBound(false); },
                             "Every channel's lower bound, float32.")
      .def_property_readonly("observation_high", [](PyWorld& w) { return w.observationBound(true); },
                             "Every channel's upper bound, float32.")
      .def("poses", &PyWorld::poses, "Every body's x, y and angle, float64 of shape (bodies, 3), in body_names' order.")
      .def_property_readonly("body_names", &PyWorld::bodyNames, "The bodies' names in registration order.")
      .def("grab", &PyWorld::grab, py::arg("x"), py::arg("y"),
           "Presses the mouse at (x, y): True when it holds a body there.")
      .def("drag", &PyWorld::drag, py::arg("x"), py::arg("y"),
           "Moves the mouse to (x, y); a held body is pulled towards it by the next steps.")
      .def("release", &PyWorld::release, "Releases the mouse, letting go of a held body.")
      .def_property_readonly("holding", &PyWorld::holding, "Whether the mouse holds a body.")
      .def("digest", &PyWorld::digest,
           "The state digest: a 64-bit hash of every body's exact pose, as pelmora-run prints it in hex.")
      .def_property_readonly("step_count", &PyWorld::stepCount, "Steps taken.")
      .def_property_readonly("time", &PyWorld::time, "Simulated seconds.")
      .def_property_readonly("seed", &PyWorld::seed, "The controller's seed, the clock's for seed 0.")
      .def("picture", &PyWorld::picture, "The world's picture, uint8 of shape (400, 600, 3), RGB, top row first.");

  m.def("task_names", [] { return pelmora::taskNames(); }, "The tasks' names.");
  m.attr("action_size") = pelmora::Environment::actionSize;
  m.attr("policy_format") = pelmora::policyFileFormat;
  m.attr("policy_version") = pelmora::policyFileVersion;
  m.def("score_policies", &scorePolicies, py::arg("task"), py::arg("max_steps"), py::arg("policy"),
        py::arg("parameters"), py::arg("seeds"), R"doc(
Plays every seed's episode (laid out as Env.reset(seed=seed)) with each row of
parameters put into the policy (a policy file's text; its weights are replaced, in
the order: layer by layer, weights row by row, then biases). Returns (returns,
successes, steps): float64 and bool of shape (members, len(seeds)), and the steps
taken. One thread, the GIL released; each score depends only on its row and seed.)doc");
  m.def("play_episodes", &playEpisodes, py::arg("task"), py::arg("max_steps"), py::arg("policy"), py::arg("seeds"),
        R"doc(
Plays each seed's episode with the policy (a policy file's text), or with the random
controller (policy None, seeded from each episode's seed as pelmora-run seeds it).
Returns (returns, successes, steps) with arrays of shape (1, len(seeds)).)doc");
  m.def("output_names", [] {
    const pelmora::DemoWorld world(1);
    return pelmora::controllerOutputNames(*world.agent);
  }, "What each of the controller's 16 outputs drives.");
  m.attr("policy_file_limit") = pelmora::policyFileLimit;
  m.def("check_policy", &checkPolicyText, py::arg("policy"),
        "Raises ValueError, saying why in one line, for a policy file's text (str or bytes) that the "
        "programs would refuse.");
  m.def("policy_act", &policyAct, py::arg("policy"), py::arg("observation"),
        "The policy's 16 outputs (float32) for its channels' values, as the programs compute them.");

  using Env = pelmora::Environment;
  py::class_<PyEnvironment>(m, "Environment", R"doc(
One creature learning one task in the demo scene's bodies (low level: pelmora.Env
wraps it). task is "reach" or "push"; an episode is truncated at its max_steps-th step.

reset(seed, demo_layout) starts an episode: with a seed (an int in [0, 2**64 - 1])
the episodes from there on follow from it, without one the next one follows from the
last. step(action) takes one world step (0.02 s) with 16 values: the 14 joint targets
over their ranges, the turn and the drive, each in [0, 1]; values outside are clipped,
a wrong shape, a non-real dtype or a value that is not finite raises and changes
nothing. step() and reset() release the GIL; use each Environment from one thread at
a time. `observation` is a copy, float32.)doc")
      .def(py::init<const std::string&, int>(), py::arg("task") = "reach", py::arg("max_steps") = 1000)
      .def("reset", &PyEnvironment::reset, py::arg("seed") = py::none(), py::arg("demo_layout") = false,
           "Starts an episode; demo_layout keeps the demo scene's places (the ball and goal still follow the seed).")
      .def("step", &PyEnvironment::step, py::arg("action"), "One step with a (16,) action; then read the results.")
      .def("close", &PyEnvironment::close, "Frees the world; every later use but close() raises RuntimeError.")
      .def_property_readonly("closed", &PyEnvironment::closed)
      .def_readonly("task", &PyEnvironment::taskName)
      .def_property_readonly("observation", [](PyEnvironment& e) { return floatCopy(e.get().observation(), {static_cast<py::ssize_t>(e.get().observation().size())}); },
                             "A copy of the observation, float32 of shape (size,).")
      .def_property_readonly("observation_names", [](PyEnvironment& e) { return channelNames(e.get().channels()); })
      .def_property_readonly("observation_low", [](PyEnvironment& e) { return channelBounds(e.get().channels(), false); })
      .def_property_readonly("observation_high", [](PyEnvironment& e) { return channelBounds(e.get().channels(), true); })
      .def_property_readonly("reward", [](PyEnvironment& e) { return e.get().reward; }, "The last step's reward.")
      .def_property_readonly("terminated", [](PyEnvironment& e) { return e.get().terminated; }, "The task succeeded.")
      .def_property_readonly("truncated", [](PyEnvironment& e) { return e.get().truncated; }, "max_steps reached without success.")
      .def_property_readonly("success", [](PyEnvironment& e) { return e.get().success; })
      .def_property_readonly("steps_taken", [](PyEnvironment& e) { return e.get().stepsTaken; }, "Steps in this episode.")
      .def_property_readonly("max_steps", [](PyEnvironment& e) { return e.get().maxSteps; })
      .def_property_readonly("episode_seed", [](PyEnvironment& e) { return e.get().episodeSeed; },
                             "The seed that placed this episode's bodies, ball and goal.")
      .def_property_readonly("ball_index", [](PyEnvironment& e) { return e.get().task().ballIndex; },
                             "The chosen ball, 0 ... 5 for \"ball 1\" ... \"ball 6\".")
      .def_property_readonly("goal", [](PyEnvironment& e) { const auto g = e.get().task().goal; return py::make_tuple(g.x, g.y); },
                             "The push task's goal centre (0, 0 for reach).")
      .def_property_readonly("hand_distance", [](PyEnvironment& e) { return e.get().task().lastHandDistance(); },
                             "From the nearest hand or finger surface to the ball's surface.")
      .def_property_readonly("goal_distance", [](PyEnvironment& e) { return e.get().task().lastGoalDistance(); },
                             "From the ball's centre to the goal's (0 for reach).")
      .def("poses", &PyEnvironment::poses, "Every body's x, y and angle, float64 of shape (bodies, 3).")
      .def_property_readonly("body_names", &PyEnvironment::bodyNames)
      .def("digest", [](PyEnvironment& e) { return pelmora::stateDigest(e.get().world()); }, "The world's state digest.")
      .def("picture", &PyEnvironment::picture, "The world's picture, uint8 of shape (400, 600, 3), RGB.")
      .def_property_readonly_static("action_size", [](const py::object&) { return Env::actionSize; });

  py::class_<PyVectorEnvironment>(m, "VectorEnvironment", R"doc(
num_envs Environments stepped together by worker threads (threads 0: one per
processor), with results that do not depend on the number of threads (low level:
pelmora.VecEnv wraps it).

reset(seed): environment i follows from the i-th value of SplitMix64(seed); without a
seed each goes on from its own last episode. step(actions) takes a (num_envs, 16)
array. An environment whose episode ended in one step is reset in the next, which
ignores its action (even a non-finite one) and reports the new episode's first
observation, reward 0 and neither flag. Results are copies.)doc")
      .def(py::init<int, const std::string&, int, int>(), py::arg("num_envs"), py::arg("task") = "reach",
           py::arg("max_steps") = 1000, py::arg("threads") = 0)
      .def("reset", &PyVectorEnvironment::reset, py::arg("seed") = py::none())
      .def("step", &PyVectorEnvironment::step, py::arg("actions"))
      .def("close", &PyVectorEnvironment::close, "Stops the threads; every later use but close() raises RuntimeError.")
      .def_property_readonly("closed", &PyVectorEnvironment::closed)
      .def_readonly("task", &PyVectorEnvironment::taskName)
      .def_property_readonly("num_envs", [](PyVectorEnvironment& e) { return e.get().count(); })
      .def_property_readonly("thread_count", [](PyVectorEnvironment& e) { return e.get().threadCount(); })
      .def_property_readonly("observations", &PyVectorEnvironment::observations, "float32 of shape (num_envs, size).")
      .def_property_readonly("observation_names", [](PyVectorEnvironment& e) { return channelNames(e.get().channels()); })
      .def_property_readonly("observation_low", [](PyVectorEnvironment& e) { return channelBounds(e.get().channels(), false); })
      .def_property_readonly("observation_high", [](PyVectorEnvironment& e) { return channelBounds(e.get().channels(), true); })
      .def_property_readonly("rewards", [](PyVectorEnvironment& e) {
        const auto& r = e.get().rewards;
        py::array_t<double> out(static_cast<py::ssize_t>(r.size()));
        std::copy(r.begin(), r.end(), out.mutable_data());
        return out;
      }, "float64 of shape (num_envs,).")
      .def_property_readonly("terminated", [](PyVectorEnvironment& e) { return e.flags(e.get().terminated); })
      .def_property_readonly("truncated", [](PyVectorEnvironment& e) { return e.flags(e.get().truncated); })
      .def_property_readonly("success", [](PyVectorEnvironment& e) { return e.perEnvironment<bool>([](Env& x) { return x.success; }); })
      .def_property_readonly("steps_taken", [](PyVectorEnvironment& e) { return e.perEnvironment<std::int64_t>([](Env& x) { return x.stepsTaken; }); })
      .def_property_readonly("episode_seeds", [](PyVectorEnvironment& e) { return e.perEnvironment<std::uint64_t>([](Env& x) { return x.episodeSeed; }); })
      .def_property_readonly("hand_distances", [](PyVectorEnvironment& e) { return e.perEnvironment<double>([](Env& x) { return x.task().lastHandDistance(); }); })
      .def_property_readonly("goal_distances", [](PyVectorEnvironment& e) { return e.perEnvironment<double>([](Env& x) { return x.task().lastGoalDistance(); }); });
}
