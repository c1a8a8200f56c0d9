// The low-level Python module _pelmora: a scene as `World` (the demo's unless given
// a `SceneFile`), its learner's observation as a NumPy array that shares memory with
// the world, and the picture; the learning environments as `Environment` and
// `VectorEnvironment`.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/controller.h"
#include "agent/observation.h"
#include "control/policy.h"
#include "control/policy_file.h"
#include "bytes/state_stream.h"
#include "arguments.h"
#include "call_guard.h"
#include "env/environment.h"
#include "env/episode.h"
#include "env/policy_scene.h"
#include "env/task.h"
#include "env/vector_environment.h"
#include "picture/picture.h"
#include "scene/demo_scene.h"
#include "scene/scene_file.h"
#include "scene/scene_world.h"
#include "world/state_digest.h"

namespace py = pybind11;

namespace {

using pelmora::python::ArrayArg;
using pelmora::python::BoolArg;
using pelmora::python::BytesArg;
using pelmora::python::Guard;
using pelmora::python::IntArg;
using pelmora::python::IntsArg;
using pelmora::python::OptionalIntArg;
using pelmora::python::OptionalIntsArg;
using pelmora::python::OptionalSceneArg;
using pelmora::python::OptionalTextArg;
using pelmora::python::RealArg;
using pelmora::python::SignalCheck;
using pelmora::python::TextArg;
using pelmora::python::toFlag;
using pelmora::python::toInt;
using pelmora::python::toReal;
using pelmora::python::toText;
using pelmora::python::typeName;

// Booleans are ints to Python, but a seed of True is a mistake, not a choice.
std::uint32_t toSeed(const py::handle& value) {
  return static_cast<std::uint32_t>(toInt("seed", value, 0, 0xffffffffLL, "[0, 2**32 - 1] (0 takes a fresh one)"));
}

// The coordinates reach the mouse spring as they are: a NaN or an infinity would
// spread into every body the spring touches.
std::pair<float, float> toPoint(const py::handle& xValue, const py::handle& yValue) {
  const double x = toReal("x", xValue);
  const double y = toReal("y", yValue);
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw py::value_error("the mouse position must be finite, got (" + std::string(py::repr(xValue)) + ", " +
                          std::string(py::repr(yValue)) + ")");
  }
  return {static_cast<float>(x), static_cast<float>(y)};
}

// Entry i belongs to channel i, the order channelNames uses too, so bounds and names line up by
// index.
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
  // Row i is bodies[i], the order bodyNamesOf follows as well, so a row and a name with the same
  // index belong together. The values are copied, so later steps do not change an array already
  // handed out.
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

// The picture's bytes as a (height, width, 3) array: 408 × 608 for the demo's box and
// its walls, at most about that for another, the box's own shape.
py::array_t<std::uint8_t> pictureArray(const std::vector<std::uint8_t>& rgb, const pelmora::PictureFrame& frame) {
  const py::ssize_t h = frame.height;
  const py::ssize_t w = frame.width;
  if (rgb.size() != static_cast<std::size_t>(h * w * 3)) {
    throw std::runtime_error("the picture has " + std::to_string(rgb.size()) + " bytes, not " +
                             std::to_string(h * w * 3));
  }
  py::array_t<std::uint8_t> out({h, w, py::ssize_t{3}});
  std::memcpy(out.mutable_data(), rgb.data(), rgb.size());
  return out;
}

// A saved state's bytes, copied before the call touches its object: bytes or
// bytearray (what get_state gives, and what a file read gives).
std::vector<std::uint8_t> toState(const py::handle& value) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(value.ptr())) {
    if (PyBytes_AsStringAndSize(value.ptr(), &data, &size) != 0) throw py::error_already_set();
  } else if (PyByteArray_Check(value.ptr())) {
    data = PyByteArray_AsString(value.ptr());
    size = PyByteArray_Size(value.ptr());
  } else {
    throw py::type_error("a state must be bytes, not " + typeName(value));
  }
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(begin, begin + size);
}

py::bytes stateBytes(const std::vector<std::uint8_t>& state) {
  return py::bytes(reinterpret_cast<const char*>(state.data()), state.size());
}

// Text as a file holds it: a str encoded as it stands (a lone surrogate in it is then
// invalid UTF-8, which the readers refuse in one line, as they would in a file), or
// bytes as they are.
std::string fileText(const py::handle& given, const std::string& what) {
  if (PyUnicode_Check(given.ptr())) {
    PyObject* encoded = PyUnicode_AsEncodedString(given.ptr(), "utf-8", "surrogatepass");
    if (encoded == nullptr) throw py::error_already_set();
    return std::string(py::reinterpret_steal<py::bytes>(encoded));
  }
  if (PyBytes_Check(given.ptr())) return std::string(py::reinterpret_borrow<py::bytes>(given));
  throw py::type_error(what + " must be str or bytes, not " + typeName(given));
}

// A scene file read and checked, shared by every world and environment built from it.
struct PyScene {
  std::shared_ptr<const pelmora::SceneFile> file;
};

bool isDemo(const std::shared_ptr<const pelmora::SceneFile>& file) { return file == pelmora::demoSceneFile(); }

// The demo's own text is the demo: its worlds and states are the demo's, whoever reads it.
std::shared_ptr<const pelmora::SceneFile> parseScene(const std::string& text, const std::string& source) {
  if (text == pelmora::demoSceneText()) return pelmora::demoSceneFile();
  auto file = std::make_shared<pelmora::SceneFile>();
  std::string error;
  bool ok = false;
  {
    // A large scene takes a while to check, and reads no Python object.
    py::gil_scoped_release release;
    ok = pelmora::SceneFile::parse(text, source, *file, error);
  }
  if (!ok) throw py::value_error(error);
  return file;
}

std::shared_ptr<const pelmora::SceneFile> loadScene(const std::string& path) {
  auto file = std::make_shared<pelmora::SceneFile>();
  std::string error;
  bool ok = false;
  {
    py::gil_scoped_release release;
    ok = pelmora::SceneFile::load(path, *file, error);
  }
  if (!ok) throw py::value_error(error);
  if (file->text() == pelmora::demoSceneText()) return pelmora::demoSceneFile();
  return file;
}

// A constructor's scene: a SceneFile, or None for the demo's.
std::shared_ptr<const pelmora::SceneFile> toScene(const py::handle& value) {
  if (value.is_none()) return pelmora::demoSceneFile();
  if (!py::isinstance<PyScene>(value))
    throw py::type_error("scene must be a SceneFile or None, not " + typeName(value));
  return value.cast<const PyScene&>().file;
}

// What a saved state adds to its options for a scene other than the demo's, so that
// one scene's states are refused by another's objects.
std::string sceneOption(const std::shared_ptr<const pelmora::SceneFile>& file) {
  if (isDemo(file)) return "";
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(file->fingerprint()));
  return std::string(" scene=") + hex;
}

// The index of the creature that a scene's task names, or of its first; -1 without one.
int learnerIndex(const pelmora::SceneDef& def) {
  for (std::size_t i = 0; i < def.creatures.size(); ++i)
    if (def.task.creature.empty() || def.creatures[i].name == def.task.creature) return static_cast<int>(i);
  return -1;
}

// The scene as a world builds it, with the learner's random controller given `seed`
// where there is one.
pelmora::SceneDef seededScene(const pelmora::SceneFile& file, const std::optional<std::uint32_t>& seed) {
  pelmora::SceneDef def = file.scene();
  if (!seed) return def;
  const int learner = learnerIndex(def);
  if (learner < 0) throw py::value_error("seed: the scene " + file.source() + " has no creature to seed");
  pelmora::CreatureDef& creature = def.creatures[static_cast<std::size_t>(learner)];
  if (creature.controller.kind != pelmora::ControllerDef::Kind::random)
    throw py::value_error("seed: the creature \"" + creature.name + "\" of " + file.source() +
                          " has no random controller to seed");
  creature.controller.seed = *seed;
  return def;
}

// A scene's world with its learner's observation kept in a buffer that every step
// refreshes. Every call holds the world (see Guard): a call from another thread
// meanwhile raises, and separate worlds step in parallel.
class PyWorld {
 public:
  PyWorld(std::shared_ptr<const pelmora::SceneFile> file, const std::optional<std::uint32_t>& seed, bool everySensor_)
      : everySensor(everySensor_),
        scene(std::move(file)),
        world(std::make_unique<pelmora::SceneWorld>(seededScene(*scene, seed))) {
    // A scene without creatures has nothing to observe.
    if (const pelmora::Agent* learner = world->learner()) {
      observation = std::make_unique<pelmora::AgentObservation>(
          *learner, everySensor, pelmora::Vector2(world->scene.width, world->scene.height));
      buffer.resize(observation->size());
    }
    refresh();
  }

  // Ctrl+C ends the call between two steps; the world and its observation are then
  // those of the steps taken, and it goes on from there.
  void step(IntArg count) {
    const long long n = toInt("n", count.value, 0, LLONG_MAX, "[0, 2**63 - 1]");
    const Guard::Held held(guard);
    bool interrupted = false;
    {
      SignalCheck signals;
      py::gil_scoped_release release;
      for (long long i = 0; i < n && !interrupted; ++i) {
        world->step();
        interrupted = i + 1 < n && signals.interrupted();
      }
    }
    // With the GIL held, so that no reader of a view sees the buffer half written.
    refresh();
    if (interrupted) throw py::error_already_set();
  }

  // A read-only view of the buffer, kept alive by `self`: the same array shows every
  // later step's values, without a copy.
  static py::array_t<float> observationView(py::object self) {
    PyWorld& w = self.cast<PyWorld&>();
    const Guard::Held held(w.guard);
    // An empty buffer has no storage for a view to point into.
    py::array_t<float> view = w.buffer.empty() ? py::array_t<float>(0)
        : py::array_t<float>({static_cast<py::ssize_t>(w.buffer.size())}, {sizeof(float)}, w.buffer.data(), self);
    view.attr("flags").attr("writeable") = false;
    return view;
  }

  py::list observationNames() {
    const Guard::Held held(guard);
    return channelNames(channels());
  }

  py::array_t<float> observationBound(bool high) {
    const Guard::Held held(guard);
    return channelBounds(channels(), high);
  }

  py::array_t<double> poses() {
    const Guard::Held held(guard);
    return posesOf(*world);
  }

  py::list bodyNames() {
    const Guard::Held held(guard);
    return bodyNamesOf(*world);
  }

  bool grab(RealArg x, RealArg y) {
    const auto [px, py] = toPoint(x.value, y.value);
    const Guard::Held held(guard);
    return world->mouseLeftDown(px, py);
  }

  void drag(RealArg x, RealArg y) {
    const auto [px, py] = toPoint(x.value, y.value);
    const Guard::Held held(guard);
    world->mouseMove(px, py);
  }

  void release() {
    const Guard::Held held(guard);
    world->mouseLeftUp(world->mouseX, world->mouseY);
  }

  bool holding() {
    const Guard::Held held(guard);
    return world->pickedBody != nullptr;
  }

  std::uint64_t digest() {
    const Guard::Held held(guard);
    return pelmora::stateDigest(*world);
  }

  std::uint32_t stepCount() {
    const Guard::Held held(guard);
    return world->stepCount;
  }

  double time() {
    const Guard::Held held(guard);
    return world->time;
  }

  // The seed the learner's random controller took: the one given, or for 0 the fresh
  // one it drew; None for a learner with another controller, or none.
  std::optional<std::uint32_t> seed() {
    const Guard::Held held(guard);
    const pelmora::Agent* learner = world->learner();
    if (learner == nullptr) return std::nullopt;
    const auto* random = dynamic_cast<const pelmora::RandomController*>(learner->controller);
    if (random == nullptr) return std::nullopt;
    return random->seed;
  }

  py::bytes getState() {
    const Guard::Held held(guard);
    return stateBytes(world->getState(stateOptions()));
  }

  void setState(BytesArg given) {
    const std::vector<std::uint8_t> state = toState(given.value);
    const Guard::Held held(guard);
    world->setState(state, stateOptions());
    refresh();
  }

  py::array_t<std::uint8_t> picture() {
    std::vector<std::uint8_t> rgb;
    {
      const Guard::Held held(guard);
      py::gil_scoped_release release;
      rgb = pelmora::pictureRgb(*world);
    }
    return pictureArray(rgb, pelmora::pictureFrame(*world));
  }

  const std::shared_ptr<const pelmora::SceneFile>& sceneFile() const { return scene; }

 private:
  const std::vector<pelmora::ObservationChannel>& channels() const {
    static const std::vector<pelmora::ObservationChannel> none;
    return observation ? observation->channels() : none;
  }

  void refresh() {
    if (observation) observation->write(buffer.data());
  }

  // The observation's channels depend on it, and the bodies on the scene, so a state
  // is taken only with the same.
  std::string stateOptions() const {
    return std::string(everySensor ? "every_sensor=1" : "every_sensor=0") + sceneOption(scene);
  }

  bool everySensor;
  std::shared_ptr<const pelmora::SceneFile> scene;
  std::unique_ptr<pelmora::SceneWorld> world;
  std::unique_ptr<pelmora::AgentObservation> observation;  // reads the learner that `world` owns; null without one
  std::vector<float> buffer;                                // never resized after construction: views point into it
  Guard guard{"World"};
};

// The learning environments.

// A Python int in [0, 2**63 - 1]: every episode seed is one (so that it fits NumPy's
// int64), and any of them is valid.
std::uint64_t toEpisodeSeed(const py::handle& value, const char* name = "seed") {
  const py::int_ seed = pelmora::python::toIndex(name, value, "an int or None");
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(seed.ptr(), &overflow);
  if (overflow != 0 || v < 0)
    throw py::value_error(std::string(name) + " must be in [0, 2**63 - 1], got " + std::string(py::repr(value)));
  return static_cast<std::uint64_t>(v);
}

pelmora::TaskKind toTask(const std::string& name) {
  pelmora::TaskKind task{};
  // The result is delivered through the second argument and the return value only says whether the
  // name was known. An unknown name raises with all task names quoted in the message.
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

int toMaxSteps(const py::handle& value) {
  // An episode's first step is never cut short: a limit of one step would.
  return static_cast<int>(toInt("max_steps", value, 2, INT_MAX, "[2, 2**31 - 1]"));
}

// A limit given, or (None) the scene's task's own.
int toOptionalMaxSteps(const py::handle& value) {
  return value.is_none() ? pelmora::Environment::sceneSteps : toMaxSteps(value);
}

// The task named, or (None) the kind the scene's task gives.
struct TaskChoice {
  std::string name;
  pelmora::TaskKind kind;
};

TaskChoice toTaskChoice(const py::handle& value, const pelmora::SceneFile& scene) {
  std::string name = value.is_none() ? scene.scene().task.kind : toText("task", value, "a str or None");
  const pelmora::TaskKind kind = toTask(name);
  return {std::move(name), kind};
}

// Writes a shape the way Python prints a tuple: (16,) with its trailing comma for one dimension,
// (4, 16) for two and () for none.
std::string shapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) text += std::to_string(a.shape(i)) + (a.ndim() == 1 ? "," : (i + 1 < a.ndim() ? ", " : ""));
  return text + ")";
}

// How a caller's action values map onto the core's [0, 1]: as they are ("unit"), or
// from [-1, 1] by (a + 1) / 2 ("symmetric", for learners whose outputs are centred).
enum class ActionRange { unit, symmetric };

ActionRange toActionRange(const py::handle& value) {
  const std::string name = toText("action_range", value);
  if (name == "unit") return ActionRange::unit;
  if (name == "symmetric") return ActionRange::symmetric;
  throw py::value_error("unknown action_range '" + name + "'; the action ranges are 'unit' ([0, 1]), "
                        "'symmetric' ([-1, 1])");
}

const char* actionRangeName(ActionRange range) { return range == ActionRange::unit ? "unit" : "symmetric"; }

// Actions in the call's own storage, made before the call touches its object: a
// conversion may run Python code (an __array__, NumPy's casts) and let other threads
// in, and what it reads may change under it. One action of a usual body plan lives in
// the object itself, a batch or a larger one on the heap.
class Actions {
 public:
  // Eight limbs of three links and the turn and drive; the demo's creature has 16.
  static constexpr std::size_t inlineSize = 26;

  // `rows` actions of `width` values each (rows 0: one action of shape (width,),
  // else shape (rows, width)). Floating-point numbers only: a bool, integer, complex,
  // text or object array is a mistake that a cast would hide.
  Actions(const py::handle& action, std::size_t width, py::ssize_t rows, ActionRange range);

  const float* data() const { return inHere ? one.data() : many.data(); }
  std::size_t count() const { return size * static_cast<std::size_t>(std::max<py::ssize_t>(rows_, 1)); }

  // Raises for a value that is not finite in a row that the step would use.
  void check(std::size_t row) const {
    for (const Bad& b : bad) {
      if (b.row != row) continue;
      throw py::value_error(std::string("action value ") + (rows_ == 0 ? "" : "[" + std::to_string(row) + "]") +
                            "[" + std::to_string(b.column) + "] is not finite: " + std::to_string(b.value));
    }
  }

 private:
  struct Bad {
    std::size_t row;
    std::size_t column;
    double value;
  };

  // One pass: finds each row's first value that is not finite (stored as 0.5, never
  // used), clips into the range and maps it onto [0, 1]. In double, so that a finite
  // value beyond float's range is clipped like any other rather than turned into an
  // infinity; exact for float and double input alike.
  template <typename T>
  void read(const T* v, float* out, std::size_t n, ActionRange range) {
    for (std::size_t r = 0; r < n; ++r) {
      bool seen = false;
      for (std::size_t k = 0; k < size; ++k) {
        const double x = static_cast<double>(v[r * size + k]);
        double y = 0.5;
        if (!std::isfinite(x)) {
          if (!seen) bad.push_back({r, k, x});
          seen = true;
        } else if (range == ActionRange::unit) {
          y = std::clamp(x, 0.0, 1.0);
        } else {
          y = (std::clamp(x, -1.0, 1.0) + 1.0) * 0.5;
        }
        out[r * size + k] = static_cast<float>(y);
      }
    }
  }

  std::size_t size;
  py::ssize_t rows_;
  bool inHere;
  std::array<float, inlineSize> one{};
  std::vector<float> many;
  std::vector<Bad> bad;  // empty, and never allocated, when every value is finite
};

Actions::Actions(const py::handle& action, std::size_t width, py::ssize_t rows, ActionRange range)
    : size(width), rows_(rows), inHere(rows == 0 && width <= inlineSize) {
  const auto columns = static_cast<py::ssize_t>(size);
  // An array is taken as it is; anything else (a list) as NumPy would make it one.
  const py::array raw = py::isinstance<py::array>(action) ? py::reinterpret_borrow<py::array>(action)
                                                           : py::array::ensure(action);
  if (!raw) throw py::value_error("an action must be an array of numbers");
  const py::dtype type = raw.dtype();
  if (type.kind() != 'f') {
    const std::string name = py::str(static_cast<const py::handle&>(type));  // py::str(dtype) is ambiguous
    throw py::type_error("an action must hold real floating-point numbers, not dtype " + name);
  }
  const bool single = rows == 0;
  const bool shapeOk = single ? raw.ndim() == 1 && raw.shape(0) == columns
                              : raw.ndim() == 2 && raw.shape(0) == rows && raw.shape(1) == columns;
  if (!shapeOk) {
    const std::string want = single ? "(" + std::to_string(size) + ",)"
                                    : "(" + std::to_string(rows) + ", " + std::to_string(size) + ")";
    throw py::value_error("actions must have shape " + want + ", got " + shapeText(raw));
  }
  const auto n = static_cast<std::size_t>(std::max<py::ssize_t>(rows, 1));
  if (!inHere) many.resize(n * size);
  float* out = inHere ? one.data() : many.data();
  // float32 and float64, packed, aligned and in the machine's order ('='), are read
  // where they lie: the usual case needs no copy. Anything else goes through a copy.
  using Api = py::detail::npy_api;
  constexpr int packedFlags = Api::NPY_ARRAY_C_CONTIGUOUS_ | Api::NPY_ARRAY_ALIGNED_;
  const bool packed = (raw.flags() & packedFlags) == packedFlags && type.byteorder() == '=';
  if (packed && type.itemsize() == sizeof(float)) {
    read(static_cast<const float*>(raw.data()), out, n, range);
  } else if (packed && type.itemsize() == sizeof(double)) {
    read(static_cast<const double*>(raw.data()), out, n, range);
  } else {
    // Aligned too: NumPy hands a packed but unaligned float64 array back as it is.
    const auto values = py::array_t<double, packedFlags | py::array::forcecast>::ensure(raw);
    if (!values) throw py::error_already_set();
    read(values.data(), out, n, range);
  }
}

// A new C-ordered array of `rows` (and, from 0 on, `columns`), made by NumPy's own
// constructor: pybind11's builds the shape and strides in vectors on the heap, which
// costs a step's results more than the arrays themselves.
template <typename T>
py::array_t<T> newArray(py::ssize_t rows, py::ssize_t columns = -1) {
  const auto& api = py::detail::npy_api::get();
  const Py_intptr_t shape[2] = {rows, columns};
  PyObject* type = api.PyArray_DescrFromType_(py::detail::npy_format_descriptor<T>::value);
  if (type == nullptr) throw py::error_already_set();
  // Takes over the reference to `type`, even when it fails.
  PyObject* out = api.PyArray_NewFromDescr_(api.PyArray_Type_, type, columns < 0 ? 1 : 2, shape, nullptr,
                                            nullptr, 0, nullptr);
  if (out == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::array_t<T>>(out);
}

py::array_t<float> floatCopy(const std::vector<float>& values, py::ssize_t rows, py::ssize_t columns = -1) {
  py::array_t<float> out = newArray<float>(rows, columns);
  std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(float));
  return out;
}

// The info dicts' keys, made once (and kept for the process's life): a step then
// builds its dict without making a string.
struct InfoKeys {
  PyObject* success;
  PyObject* handDistance;
  PyObject* episodeSeed;
  PyObject* step;
  PyObject* ball;
  PyObject* goalDistance;
  PyObject* drawn;
};

const InfoKeys& infoKeys() {
  const auto intern = [](const char* text) {
    PyObject* key = PyUnicode_InternFromString(text);
    if (key == nullptr) throw py::error_already_set();
    return key;
  };
  static const InfoKeys keys{intern("success"), intern("hand_distance"), intern("episode_seed"),
                             intern("step"),    intern("ball"),          intern("goal_distance"),
                             intern("drawn")};
  return keys;
}

void put(py::dict& info, PyObject* key, const py::object& value) {
  if (PyDict_SetItem(info.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
}

// What the episode drew for the scene's ranges, path by path (empty for a scene
// without any, and for the scene's own layout).
py::dict drawnOf(const pelmora::Environment& e) {
  py::dict out;
  for (const auto& [path, value] : e.drawn()) out[py::str(path)] = py::float_(value);
  return out;
}

// The names of what the learner's outputs drive, in order: its joints, turn, drive.
py::list outputNames(pelmora::Environment& e) {
  py::list names;
  for (const std::string& name : pelmora::controllerOutputNames(e.learner())) names.append(name);
  return names;
}

// How many of the observation's channels, the first, are the learner's own; the
// task's follow.
std::size_t agentChannels(const pelmora::Environment& e) {
  return e.channels().size() - e.task().channels().size();
}

// An environment owned by Python and freed by close(). Every call reaches it through
// use(), which holds it for the rest of the call (see Guard) and refuses a closed one;
// close() holds it too, so that it never frees what another call uses.
template <typename Core>
class Owned {
 public:
  class Use {
   public:
    explicit Use(Owned& owner) : held(owner.guard), core(owner.open()) {}
    Core& operator*() const { return core; }
    Core* operator->() const { return &core; }

   private:
    Guard::Held held;
    Core& core;
  };

  Use use() { return Use(*this); }

  void close() {
    const Guard::Held held(guard);
    core.reset();
  }
  bool closed() const { return !core; }

 protected:
  Owned(const char* what, std::unique_ptr<Core> made) : guard(what), core(std::move(made)) {}

 private:
  Core& open() {
    if (!core) throw std::runtime_error(std::string("this ") + guard.what() + " is closed");
    return *core;
  }

  Guard guard;
  std::unique_ptr<Core> core;
};

class PyEnvironment : public Owned<pelmora::Environment> {
 public:
  PyEnvironment(std::shared_ptr<const pelmora::SceneFile> scene_, TaskChoice choice, int maxSteps, ActionRange range,
                bool endOnSuccess_)
      : Owned("Environment", std::make_unique<pelmora::Environment>(scene_, choice.kind, maxSteps)),
        taskName(std::move(choice.name)),
        actionRange(range),
        endOnSuccess(endOnSuccess_),
        scene(std::move(scene_)),
        task(choice.kind),
        actionCount(use()->actionSize()) {}

  py::tuple reset(OptionalIntArg seed, BoolArg demoLayout) {
    std::uint64_t value = 0;
    const bool seeded = !seed.value.is_none();
    if (seeded) value = toEpisodeSeed(seed.value);
    const bool demo = toFlag("demo_layout", demoLayout.value);
    const auto e = use();
    {
      py::gil_scoped_release release;
      e->reset(seeded ? &value : nullptr, demo);
    }
    return py::make_tuple(observationOf(*e), info(*e));
  }

  // (observation, reward, terminated, truncated, info), all of this step. Every check
  // that Env.step needs is here, so that it costs one call into C++.
  py::tuple step(ArrayArg action) {
    const Actions actions(action.value, actionCount, 0, actionRange);
    actions.check(0);
    const auto e = use();
    // The core's own flags, which a saved state carries, so that none of ours can lag.
    if (!e->started) throw std::runtime_error("call reset() before step()");
    if ((endOnSuccess && e->terminated) || e->truncated)
      throw std::runtime_error("the episode has ended; call reset() before step()");
    std::string error;
    bool ok = false;
    {
      py::gil_scoped_release release;
      ok = e->step(actions.data(), actions.count(), error);
    }
    if (!ok) throw py::value_error(error);  // Actions refuses all that step would
    return py::make_tuple(observationOf(*e), e->reward, e->terminated, e->truncated, info(*e));
  }

  // With marks, the task's ring round its ball (and its goal) over the world.
  py::array_t<std::uint8_t> picture(BoolArg marksValue) {
    const bool marks = toFlag("marks", marksValue.value);
    std::vector<std::uint8_t> rgb;
    {
      const auto e = use();
      pelmora::Environment& env = *e;
      py::gil_scoped_release release;
      rgb = pelmora::pictureRgb(
          env.world(), [&env, marks](pelmora::Painter& painter) { if (marks) env.task().draw(painter); },
          [&env, marks](pelmora::Painter& painter) { if (marks) env.task().drawGround(painter); });
    }
    return pictureArray(rgb, pelmora::pictureFrame(use()->world()));
  }

  py::bytes getState() {
    const auto e = use();
    return stateBytes(e->getState());
  }

  void setState(BytesArg given) {
    const std::vector<std::uint8_t> state = toState(given.value);
    const auto e = use();
    py::gil_scoped_release release;
    e->setState(state);
  }

  static py::array_t<float> observationOf(const pelmora::Environment& e) {
    return floatCopy(e.observation(), static_cast<py::ssize_t>(e.observation().size()));
  }

  py::dict info(const pelmora::Environment& e) const {
    const InfoKeys& key = infoKeys();
    py::dict out;
    put(out, key.success, py::bool_(e.success));
    put(out, key.handDistance, py::float_(e.task().lastHandDistance()));
    put(out, key.episodeSeed, py::int_(e.episodeSeed));
    put(out, key.step, py::int_(e.stepsTaken));
    put(out, key.ball, py::int_(e.task().ballIndex));
    if (task == pelmora::TaskKind::push) put(out, key.goalDistance, py::float_(e.task().lastGoalDistance()));
    put(out, key.drawn, drawnOf(e));
    return out;
  }

  const std::string taskName;
  const ActionRange actionRange;
  // False: the task's success is reported but ends nothing, for a task of Python's
  // that decides the episode's end itself.
  const bool endOnSuccess;
  const std::shared_ptr<const pelmora::SceneFile> scene;

 private:
  pelmora::TaskKind task;
  std::size_t actionCount;  // fixed for the object's life, so read before it is held
};

int toThreads(const py::handle& value) {
  if (value.is_none()) return 0;
  const py::int_ index = pelmora::python::toIndex("threads", value, "an int or None");
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && v < 0))
    throw py::value_error("threads must be 0 or more (None or 0: one per processor), got " +
                          std::string(py::repr(value)));
  // More threads than environments are never started.
  return overflow > 0 || v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// 74 kB and a quarter of a millisecond each: a mistyped count must not take the
// machine's memory, nor minutes to refuse.
constexpr int maxEnvironments = 65536;

class PyVectorEnvironment : public Owned<pelmora::VectorEnvironment> {
 public:
  PyVectorEnvironment(std::shared_ptr<const pelmora::SceneFile> scene_, int n, TaskChoice choice, int maxSteps,
                      int threads, ActionRange range)
      : Owned("VectorEnvironment",
              std::make_unique<pelmora::VectorEnvironment>(scene_, n, choice.kind, maxSteps, threads)),
        taskName(std::move(choice.name)),
        actionRange(range),
        scene(std::move(scene_)),
        task(choice.kind),
        count(static_cast<std::size_t>(n)),
        actionCount(use()->actionSize()) {}

  // seed derives every environment's episode seed; seeds, one per environment (int
  // or None), gives some or all of them their own, which take precedence.
  py::tuple reset(OptionalIntArg seed, OptionalIntsArg seedList, BoolArg demoLayout) {
    std::uint64_t value = 0;
    const bool seeded = !seed.value.is_none();
    if (seeded) value = toEpisodeSeed(seed.value);
    std::optional<std::vector<std::optional<std::uint64_t>>> own;
    if (!seedList.value.is_none()) {
      if (!py::isinstance<py::sequence>(seedList.value) && !py::hasattr(seedList.value, "__array__"))
        throw py::type_error("seeds must be a sequence of ints or None, not " + typeName(seedList.value));
      own.emplace();
      for (const py::handle& item : py::iter(seedList.value)) {
        if (item.is_none()) own->emplace_back();
        else own->emplace_back(toEpisodeSeed(item, ("seeds[" + std::to_string(own->size()) + "]").c_str()));
      }
      if (own->size() != count)
        throw py::value_error("seeds must have " + std::to_string(count) + " values, one per environment, not " +
                              std::to_string(own->size()));
    }
    const bool demo = toFlag("demo_layout", demoLayout.value);
    const auto e = use();
    {
      py::gil_scoped_release release;
      e->reset(seeded ? &value : nullptr, own ? &*own : nullptr, demo);
    }
    return py::make_tuple(observationsOf(*e), info(*e));
  }

  // Environment i's picture, as Environment.picture() draws it.
  py::array_t<std::uint8_t> picture(IntArg index) {
    const auto i = static_cast<std::size_t>(
        toInt("index", index.value, 0, static_cast<long long>(count) - 1, rangeText().c_str()));
    std::vector<std::uint8_t> rgb;
    {
      const auto e = use();
      pelmora::Environment& env = e->environment(i);
      py::gil_scoped_release release;
      rgb = pelmora::pictureRgb(
          env.world(), [&env](pelmora::Painter& painter) { env.task().draw(painter); },
          [&env](pelmora::Painter& painter) { env.task().drawGround(painter); });
    }
    return pictureArray(rgb, pelmora::pictureFrame(use()->environment(i).world()));
  }

  // Every environment's picture, uint8 of shape (num_envs, height, width, 3): one
  // scene, one box, one size.
  py::array_t<std::uint8_t> pictures() {
    const auto e = use();
    const pelmora::PictureFrame frame = pelmora::pictureFrame(e->environment(0).world());
    const auto h = static_cast<py::ssize_t>(frame.height);
    const auto w = static_cast<py::ssize_t>(frame.width);
    const auto size = static_cast<std::size_t>(h * w * 3);
    py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(count), h, w, py::ssize_t{3}});
    std::uint8_t* data = out.mutable_data();
    std::string fault;
    {
      py::gil_scoped_release release;
      for (std::size_t i = 0; i < count && fault.empty(); ++i) {
        pelmora::Environment& env = e->environment(i);
        const std::vector<std::uint8_t> rgb = pelmora::pictureRgb(
            env.world(), [&env](pelmora::Painter& painter) { env.task().draw(painter); },
            [&env](pelmora::Painter& painter) { env.task().drawGround(painter); });
        if (rgb.size() != size) fault = "the picture has " + std::to_string(rgb.size()) + " bytes, not " + std::to_string(size);
        else std::memcpy(data + i * size, rgb.data(), size);
      }
    }
    if (!fault.empty()) throw std::runtime_error(fault);
    return out;
  }

  // (observations, rewards, terminations, truncations, info), all of this step.
  py::tuple step(ArrayArg actionBatch) {
    const Actions actions(actionBatch.value, actionCount, static_cast<py::ssize_t>(count), actionRange);
    const auto e = use();
    if (!e->started) throw std::runtime_error("call reset() before step()");
    // An environment whose episode ended (either flag set) is reset by this step,
    // which ignores its action: exactly the ones the C++ side does not check.
    for (std::size_t i = 0; i < count; ++i)
      if ((e->terminated[i] | e->truncated[i]) == 0) actions.check(i);
    std::string error;
    bool ok = false;
    {
      py::gil_scoped_release release;
      ok = e->step(actions.data(), actions.count(), error);
    }
    if (!ok) throw py::value_error(error);
    return py::make_tuple(observationsOf(*e), rewardsOf(*e), flags(e->terminated), flags(e->truncated), info(*e));
  }

  py::bytes getState() {
    const auto e = use();
    std::vector<std::uint8_t> state;
    {
      py::gil_scoped_release release;
      state = e->getState();
    }
    return stateBytes(state);
  }

  void setState(BytesArg given) {
    const std::vector<std::uint8_t> state = toState(given.value);
    const auto e = use();
    py::gil_scoped_release release;
    e->setState(state);
  }

  static py::array_t<float> observationsOf(const pelmora::VectorEnvironment& e) {
    return floatCopy(e.observations, static_cast<py::ssize_t>(e.count()), static_cast<py::ssize_t>(e.observationSize()));
  }

  static py::array_t<double> rewardsOf(const pelmora::VectorEnvironment& e) {
    py::array_t<double> out = newArray<double>(static_cast<py::ssize_t>(e.rewards.size()));
    std::copy(e.rewards.begin(), e.rewards.end(), out.mutable_data());
    return out;
  }

  static py::array_t<bool> flags(const std::vector<std::uint8_t>& values) {
    py::array_t<bool> out = newArray<bool>(static_cast<py::ssize_t>(values.size()));
    bool* data = out.mutable_data();
    for (std::size_t i = 0; i < values.size(); ++i) data[i] = values[i] != 0;
    return out;
  }

  // One value per environment, read from each.
  template <typename T, typename Read>
  static py::array_t<T> perEnvironment(pelmora::VectorEnvironment& e, Read read) {
    py::array_t<T> out = newArray<T>(static_cast<py::ssize_t>(e.count()));
    T* data = out.mutable_data();
    for (std::size_t i = 0; i < e.count(); ++i) data[i] = static_cast<T>(read(e.environment(i)));
    return out;
  }

  // The info arrays of the step or reset just taken, Env's keys with a value per
  // environment, new arrays filled in one pass. Episode seeds lie in [0, 2**63 - 1]:
  // int64, which is what NumPy and Gymnasium gather Python ints into.
  py::dict info(pelmora::VectorEnvironment& e) const {
    const auto n = static_cast<py::ssize_t>(e.count());
    const bool push = task == pelmora::TaskKind::push;
    py::array_t<bool> success = newArray<bool>(n);
    py::array_t<double> hand = newArray<double>(n);
    py::array_t<std::int64_t> seed = newArray<std::int64_t>(n);
    py::array_t<std::int64_t> step = newArray<std::int64_t>(n);
    py::array_t<std::int64_t> ball = newArray<std::int64_t>(n);
    py::array_t<double> goal = newArray<double>(push ? n : 0);
    bool* s = success.mutable_data();
    double* h = hand.mutable_data();
    std::int64_t* d = seed.mutable_data();
    std::int64_t* t = step.mutable_data();
    std::int64_t* b = ball.mutable_data();
    double* g = goal.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
      const pelmora::Environment& x = e.environment(static_cast<std::size_t>(i));
      s[i] = x.success;
      h[i] = x.task().lastHandDistance();
      d[i] = static_cast<std::int64_t>(x.episodeSeed);
      t[i] = x.stepsTaken;
      b[i] = x.task().ballIndex;
      if (push) g[i] = x.task().lastGoalDistance();
    }
    const InfoKeys& key = infoKeys();
    py::dict out;
    put(out, key.success, success);
    put(out, key.handDistance, hand);
    put(out, key.episodeSeed, seed);
    put(out, key.step, step);
    put(out, key.ball, ball);
    if (push) put(out, key.goalDistance, goal);
    put(out, key.drawn, drawnArrays(e));
    return out;
  }

  // Every range's values, float64 of shape (num_envs,), each with its mask "_path"
  // (Gymnasium's vector convention for a dict of values): an environment playing the
  // scene's own layout drew nothing, and a range none drew is left out.
  py::dict drawnArrays(pelmora::VectorEnvironment& e) const {
    py::dict out;
    const auto n = static_cast<py::ssize_t>(e.count());
    for (const pelmora::RandomRange& range : scene->scene().randomise.ranges) {
      py::array_t<double> values = newArray<double>(n);
      py::array_t<bool> mask = newArray<bool>(n);
      double* v = values.mutable_data();
      bool* m = mask.mutable_data();
      bool any = false;
      for (py::ssize_t i = 0; i < n; ++i) {
        const auto& drawn = e.environment(static_cast<std::size_t>(i)).drawn();
        const auto found = std::find_if(drawn.begin(), drawn.end(), [&](const auto& d) { return d.first == range.path; });
        m[i] = found != drawn.end();
        v[i] = m[i] ? found->second : 0.0;
        any = any || m[i];
      }
      if (!any) continue;
      out[py::str(range.path)] = values;
      out[py::str("_" + range.path)] = mask;
    }
    return out;
  }

  const std::string taskName;
  const ActionRange actionRange;
  const std::shared_ptr<const pelmora::SceneFile> scene;

 private:
  std::string rangeText() const { return "[0, " + std::to_string(count - 1) + "]"; }

  pelmora::TaskKind task;
  std::size_t count;        // fixed for the object's life, so read before it is held
  std::size_t actionCount;  // likewise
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

// A sound policy file's policy from its text (str or bytes), whatever creature it was
// made for: which one it drives is known only when it is bound to one.
pelmora::Policy policyFromText(const py::handle& given) {
  return toPolicy(fileText(given, "policy: a policy file's text"));
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Why `policy` cannot drive the learner of `env` from its first `channelCount`
// channels, or "" when it can: the first channel it reads that they lack; then, for as
// many outputs as the creature has, the first named otherwise (as the programs say
// it), and for another number, which comes of another body plan, the first output it
// drives that the creature lacks or the first of the creature's it gives none for.
std::string fitFault(const pelmora::Policy& policy, pelmora::Environment& env, std::size_t channelCount) {
  const std::vector<pelmora::ObservationChannel> available(
      env.channels().begin(), env.channels().begin() + static_cast<std::ptrdiff_t>(channelCount));
  std::vector<std::size_t> indices;
  std::string error;
  if (!pelmora::bindPolicy(policy, available, indices, error)) return error;
  const std::vector<std::string> names = pelmora::controllerOutputNames(env.learner());
  if (policy.outputs.size() == names.size()) return pelmora::checkOutputNames(policy, names, error) ? "" : error;
  const std::string creature = quoted(env.learner().name);
  const auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (const std::string& name : policy.outputs)
    if (!has(names, name)) return "it drives output " + quoted(name) + ", which the creature " + creature + " lacks";
  for (const std::string& name : names)
    if (!has(policy.outputs, name))
      return "it gives no output for " + quoted(name) + ", which the creature " + creature + " has";
  return "it names " + std::to_string(policy.outputs.size()) + " outputs, not " + std::to_string(names.size());
}

// Whether a policy may drive the learner of `scene` in `task` (None: the policy's own
// task, or for a policy of none the learner's own channels only, as the programs run
// it): ValueError "policy: FAULT" otherwise.
void fitPolicy(const py::object& given, OptionalTextArg taskName, OptionalSceneArg sceneValue) {
  const pelmora::Policy policy = policyFromText(given);
  const std::shared_ptr<const pelmora::SceneFile> scene = toScene(sceneValue.value);
  bool withTask = true;
  pelmora::TaskKind kind{};
  if (!taskName.value.is_none()) {
    kind = toTask(toText("task", taskName.value, "a str or None"));
  } else if (!policy.task.empty()) {
    if (!pelmora::taskFromName(policy.task, kind)) throw py::value_error("policy: unknown task " + quoted(policy.task));
  } else {
    kind = toTask(scene->scene().task.kind);
    withTask = false;
  }
  pelmora::Environment env(scene, kind, pelmora::Environment::sceneSteps);
  const std::string fault = fitFault(policy, env, withTask ? env.channels().size() : agentChannels(env));
  if (!fault.empty()) throw py::value_error("policy: " + fault);
}

std::vector<std::uint64_t> toSeeds(const py::handle& seeds) {
  // Any Python iterable will do, a generator included, since it is walked just once. Order and
  // duplicates are kept, because the seeds' positions become the columns of the result tables.
  std::vector<std::uint64_t> out;
  for (const py::handle& seed : py::iter(seeds)) out.push_back(toEpisodeSeed(seed));
  if (out.empty()) throw py::value_error("seeds must not be empty");
  return out;
}

// The (members, seeds) tables of returns and successes.
py::tuple scoresTuple(const std::vector<double>& returns, const std::vector<unsigned char>& successes,
                      py::ssize_t rows, py::ssize_t columns, std::uint64_t steps) {
  // Both tables are filled row by row from flat vectors that must hold rows * columns values. With
  // three seeds, member 2's score for seed 1 comes from index 2 * 3 + 1 = 7. Neither copy checks
  // the length.
  py::array_t<double> r({rows, columns});
  py::array_t<bool> s({rows, columns});
  std::copy(returns.begin(), returns.end(), r.mutable_data());
  for (std::size_t i = 0; i < successes.size(); ++i) s.mutable_data()[i] = successes[i] != 0;
  return py::make_tuple(r, s, steps);
}

// Raised out of an episode when Ctrl+C (any signal handler that raises) ends it.
struct Interrupted {};

// Plays each seed's episode with `actor`, or with the random controller seeded from
// the seed when `actor` is null, into returns and successes from `row` · seeds on.
void playAll(pelmora::Environment& env, pelmora::Actor* actor, const std::vector<std::uint64_t>& seeds,
             std::size_t row, double* returns, unsigned char* successes, std::uint64_t& steps,
             SignalCheck& signals) {
  const auto check = [&signals] {
    if (signals.interrupted()) throw Interrupted{};
  };
  std::unique_ptr<pelmora::Actor> random;
  for (std::size_t e = 0; e < seeds.size(); ++e) {
    if (actor == nullptr)
      random = std::make_unique<pelmora::RandomActor>(pelmora::randomControllerSeed(seeds[e]), env.learner());
    const pelmora::EpisodeResult result = pelmora::playEpisode(env, seeds[e], actor != nullptr ? *actor : *random, check);
    returns[row * seeds.size() + e] = result.episodeReturn;
    successes[row * seeds.size() + e] = result.success ? 1 : 0;
    steps += static_cast<std::uint64_t>(result.steps);
  }
}

// Arrays read in place only when packed and aligned, converted otherwise: NumPy hands
// a packed but unaligned array back as it is, and reading that in place is misaligned.
constexpr int alignedCopy = static_cast<int>(py::array::c_style) |
                            static_cast<int>(py::detail::npy_api::NPY_ARRAY_ALIGNED_) |
                            static_cast<int>(py::array::forcecast);

// A policy that fits the environment, or null with `error` saying why not.
std::unique_ptr<pelmora::PolicyActor> actorFor(const pelmora::Policy& policy, pelmora::Environment& env,
                                               std::string& error) {
  error = fitFault(policy, env, env.channels().size());
  return error.empty() ? pelmora::PolicyActor::make(policy, env, error) : nullptr;
}

py::tuple scorePolicies(TextArg taskName, IntArg maxStepsValue, TextArg policyText, ArrayArg parametersValue,
                        IntsArg seedsArgument, OptionalSceneArg sceneValue) {
  const std::shared_ptr<const pelmora::SceneFile> scene = toScene(sceneValue.value);
  const pelmora::TaskKind task = toTask(toText("task", taskName.value));
  const int maxSteps = toMaxSteps(maxStepsValue.value);
  const pelmora::Policy shape = toPolicy(toText("policy", policyText.value, "a str (a policy file's text)"));
  const auto parameters = py::array_t<double, alignedCopy>::ensure(parametersValue.value);
  if (!parameters) {
    PyErr_Clear();
    throw py::type_error("parameters must be an array of real numbers, not " + typeName(parametersValue.value));
  }
  const std::vector<std::uint64_t> seeds = toSeeds(seedsArgument.value);
  const auto count = static_cast<py::ssize_t>(shape.parameterCount());
  if (parameters.ndim() != 2 || parameters.shape(1) != count)
    throw py::value_error("parameters must have shape (members, " + std::to_string(count) + "), not " +
                          shapeText(parameters));
  const py::ssize_t members = parameters.shape(0);
  // Copied: the rollouts run without the GIL, while another thread may write the array.
  const std::vector<double> rows(parameters.data(), parameters.data() + members * count);
  std::vector<double> returns(static_cast<std::size_t>(members) * seeds.size());
  std::vector<unsigned char> successes(returns.size());
  std::uint64_t steps = 0;
  std::string error;
  bool interrupted = false;
  {
    SignalCheck signals;
    py::gil_scoped_release release;
    pelmora::Environment env(scene, task, maxSteps);
    std::unique_ptr<pelmora::PolicyActor> actor = actorFor(shape, env, error);
    for (py::ssize_t m = 0; actor && m < members && error.empty(); ++m) {
      actor->policy.setParameters(rows.data() + m * count);
      if (!pelmora::checkPolicy(actor->policy, env.actionSize(), error)) {
        error = "member " + std::to_string(m) + ": " + error;
        break;
      }
      try {
        playAll(env, actor.get(), seeds, static_cast<std::size_t>(m), returns.data(), successes.data(), steps, signals);
      } catch (const Interrupted&) {
        interrupted = true;
        break;
      }
    }
  }
  if (interrupted) throw py::error_already_set();
  if (!error.empty()) throw py::value_error(error);
  return scoresTuple(returns, successes, members, static_cast<py::ssize_t>(seeds.size()), steps);
}

py::tuple playEpisodes(TextArg taskName, IntArg maxStepsValue, OptionalTextArg policyText, IntsArg seedsArgument,
                       OptionalSceneArg sceneValue) {
  const std::shared_ptr<const pelmora::SceneFile> scene = toScene(sceneValue.value);
  const pelmora::TaskKind task = toTask(toText("task", taskName.value));
  const int maxSteps = toMaxSteps(maxStepsValue.value);
  const bool random = policyText.value.is_none();
  pelmora::Policy policy;
  if (!random) policy = toPolicy(toText("policy", policyText.value, "a str (a policy file's text) or None"));
  const std::vector<std::uint64_t> seeds = toSeeds(seedsArgument.value);
  std::vector<double> returns(seeds.size());
  std::vector<unsigned char> successes(seeds.size());
  std::uint64_t steps = 0;
  std::string error;
  bool interrupted = false;
  {
    SignalCheck signals;
    py::gil_scoped_release release;
    pelmora::Environment env(scene, task, maxSteps);
    std::unique_ptr<pelmora::PolicyActor> actor;
    if (!random) actor = actorFor(policy, env, error);
    if (error.empty()) {
      try {
        playAll(env, actor.get(), seeds, 0, returns.data(), successes.data(), steps, signals);
      } catch (const Interrupted&) {
        interrupted = true;
      }
    }
  }
  if (interrupted) throw py::error_already_set();
  if (!error.empty()) throw py::value_error("policy: " + error);
  return scoresTuple(returns, successes, 1, static_cast<py::ssize_t>(seeds.size()), steps);
}

py::array_t<float> policyAct(const std::string& policyText, const py::array_t<float, alignedCopy>& x) {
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

  py::class_<PyScene>(m, "SceneFile", R"doc(
A scene file read and checked (docs/scene-format.md): every field, the caps, and the
world it builds at the ranges' low and high ends. SceneFile(text, source) reads a
file's text, load(path) a file; both raise ValueError with the reader's one line
"SOURCE: field.path: fault". demo() is the demo scene. Worlds and environments of one
SceneFile share it. A pickled SceneFile is its text and source, read again when
unpickled (the policy files its controllers name are looked for in the source's
folder then too).)doc")
      .def(py::init([](const py::object& text, TextArg source) {
             const std::string bytes = fileText(text, "text");
             return PyScene{parseScene(bytes, toText("source", source.value))};
           }), py::arg("text"), py::arg("source") = "scene",
           "The scene of a scene file's text (str or bytes); source names it in messages, and its folder is where "
           "the policy files of its controllers are looked for.")
      .def_static("load", [](const py::object& path) {
             const py::object name = py::module_::import("os").attr("fspath")(path);
             return PyScene{loadScene(toText("path", name, "a str or os.PathLike of one"))};
           }, py::arg("path"), "The scene of the file at path (at most 4 MiB).")
      .def_static("demo", [] { return PyScene{pelmora::demoSceneFile()}; }, "The demo scene, scenes/demo.json.")
      .def_property_readonly("text", [](const PyScene& s) { return s.file->text(); }, "The file's text.")
      .def_property_readonly("source", [](const PyScene& s) { return s.file->source(); },
                             "What messages name it by: its path, for a file.")
      .def_property_readonly("name", [](const PyScene& s) { return s.file->scene().name; })
      .def_property_readonly("fingerprint", [](const PyScene& s) { return s.file->fingerprint(); },
                             "A 64-bit checksum of the text, which tells one scene's saved states from another's.")
      .def_property_readonly("task", [](const PyScene& s) { return s.file->scene().task.kind; },
                             "The kind of the file's task, \"reach\" or \"push\".")
      .def_property_readonly("max_steps", [](const PyScene& s) { return s.file->scene().task.maxSteps; },
                             "The file's episode length.")
      .def_property_readonly("ranges", [](const PyScene& s) {
             py::list paths;
             for (const pelmora::RandomRange& r : s.file->scene().randomise.ranges) paths.append(r.path);
             return paths;
           }, "The paths of the number fields each episode draws, in the file's order.")
      .def_property_readonly("is_demo", [](const PyScene& s) { return isDemo(s.file); })
      .def("__repr__", [](const PyScene& s) {
             return "<SceneFile " + std::string(py::repr(py::str(s.file->source()))) + ">";
           })
      .def(py::pickle([](const PyScene& s) { return py::make_tuple(s.file->text(), s.file->source()); },
                      [](const py::tuple& saved) {
                        if (saved.size() != 2) throw std::runtime_error("not a pickled SceneFile");
                        return PyScene{parseScene(fileText(saved[0], "text"), toText("source", saved[1]))};
                      }));

  m.def("check_scene", [](const py::object& text, TextArg source) {
          parseScene(fileText(text, "text"), toText("source", source.value));
        }, py::arg("text"), py::arg("source"),
        "Raises ValueError, saying why in one line \"SOURCE: field.path: fault\", for a scene file's text (str or "
        "bytes) that the programs would refuse.");

  py::class_<PyWorld>(m, "World", R"doc(
A scene's world, the demo's unless given a SceneFile: the demo is a 6 x 4 box, the
agent "Pelmora", six balls, four capsules and a double ball. Lengths are world units
(the demo's box spans x in [0, 6], y in [0, 4]), angles radians, one step 0.02
simulated seconds. A scene's world takes the file's own values, its ranges unused.

The observation is the learner's (the creature the scene's task names, else the
first; empty without creatures). seed seeds the learner's random controller: an int in
[0, 2**32 - 1], where 0 takes one from the clock (read it back from `seed` to repeat
the run); None keeps the scene's own (the demo's is 56789), and a seed for a learner
without a random controller raises ValueError. every_sensor adds every touch sensor to
the observation.

A call that meets another thread's call on the same World raises RuntimeError and
changes nothing; step() and picture() release the GIL, so separate Worlds step in
parallel. get_state() and set_state() save and restore everything the future depends
on (the mouse and a held body included); pickle and copy.deepcopy go through them.)doc")
      .def(py::init([](OptionalIntArg seed, BoolArg everySensor, OptionalSceneArg scene) {
             std::optional<std::uint32_t> s;
             if (!seed.value.is_none()) s = toSeed(seed.value);
             const bool every = toFlag("every_sensor", everySensor.value);
             return std::make_unique<PyWorld>(toScene(scene.value), s, every);
           }),
           py::arg("seed") = py::none(), py::arg("every_sensor") = false, py::arg("scene") = py::none())
      .def("step", &PyWorld::step, py::arg("n") = 1,
           "Takes n steps (n >= 0) without holding the GIL, then refreshes the observation. "
           "Ctrl+C ends it between two steps (KeyboardInterrupt); the world stays as those steps left it.")
      .def_property_readonly("observation", &PyWorld::observationView,
                             "The learner's observation, float32 of shape (size,): a read-only view that "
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
      .def_property_readonly("seed", &PyWorld::seed,
                             "The learner's random controller's seed, the clock's for seed 0; None without one.")
      .def_property_readonly("scene", [](const PyWorld& w) { return PyScene{w.sceneFile()}; }, "The SceneFile it was built from.")
      .def("picture", &PyWorld::picture, "The world's picture, uint8 of shape (height, width, 3), RGB, top row first: (408, 608, 3) for a 6 × 4 box and its walls, the box's own shape, at most that, for another.")
      .def("get_state", &PyWorld::getState, "Everything its future depends on, as bytes: a state that set_state() restores bit for bit, here or in another World of the same scene and every_sensor.")
      .def("set_state", &PyWorld::setState, py::arg("state"), "Restores a state from get_state(); one of another version or kind, of another scene or every_sensor, or a damaged one, raises ValueError and changes nothing.");

  m.def("task_names", [] { return pelmora::taskNames(); }, "The tasks' names.");
  m.attr("default_seed") = pelmora::RandomController::defaultSeed;
  m.attr("policy_format") = pelmora::policyFileFormat;
  m.attr("policy_version") = pelmora::policyFileVersion;
  m.def("score_policies", &scorePolicies, py::arg("task"), py::arg("max_steps"), py::arg("policy"),
        py::arg("parameters"), py::arg("seeds"), py::arg("scene") = py::none(), R"doc(
Plays every seed's episode (laid out as Env.reset(seed=seed)) in the scene (None: the
demo) with each row of parameters put into the policy (a policy file's text; its
weights are replaced, in the order: layer by layer, weights row by row, then biases).
Returns (returns, successes, steps): float64 and bool of shape (members, len(seeds)),
and the steps taken. One thread, the GIL released; each score depends only on its row
and seed. A policy that does not fit the scene's learner raises ValueError.)doc");
  m.def("play_episodes", &playEpisodes, py::arg("task"), py::arg("max_steps"), py::arg("policy"), py::arg("seeds"),
        py::arg("scene") = py::none(), R"doc(
Plays each seed's episode in the scene (None: the demo) with the policy (a policy
file's text), or with the random controller (policy None, seeded from each episode's
seed as pelmora-run seeds it). Returns (returns, successes, steps) with arrays of shape
(1, len(seeds)).)doc");
  m.def("output_names", [] {
    const pelmora::SceneWorld world(1);
    return pelmora::controllerOutputNames(*world.agent);
  }, "What each of the demo creature's 16 outputs drives (Environment.output_names: any learner's).");
  m.attr("policy_file_limit") = pelmora::policyFileLimit;
  m.def("check_policy", [](const py::object& policy) { policyFromText(policy); }, py::arg("policy"),
        "Raises ValueError, saying why in one line, for a policy file's text (str or bytes) that is no sound "
        "policy, whatever creature it drives; fit_policy says whether it fits one.");
  m.def("fit_policy", &fitPolicy, py::arg("policy"), py::arg("task") = py::none(), py::arg("scene") = py::none(),
        "Raises ValueError, saying why in one line, when the policy (a policy file's text) cannot drive the "
        "learner of the scene (None: the demo) in the task: its task is unknown, or it reads a channel the run "
        "does not observe, or drives outputs the creature lacks. task None takes the policy's own, and for a "
        "policy of none the learner's own channels only, as the programs run it.");
  m.def("policy_act", &policyAct, py::arg("policy"), py::arg("observation"),
        "The policy's outputs (float32) for its channels' values, as the programs compute them.");

  using Env = pelmora::Environment;
  py::class_<PyEnvironment>(m, "Environment", R"doc(
One creature learning one task in a scene's bodies (low level: pelmora.Env wraps it):
the demo's unless given a SceneFile. task is "reach" or "push", None for the scene's
own; an episode is truncated at its max_steps-th step, None for the scene's own (the
demo's is 1000).

reset(seed, demo_layout) starts an episode: with a seed (an int in [0, 2**63 - 1]) the
episode of that episode seed (episode_seed is then the seed), and the seedless
episodes after it follow from it; without one, the next seed of that sequence.
step(action) takes one world step (0.02 s) with action_size values (16 for the demo's
creature): the joint targets over their ranges, the turn and the drive (output_names),
each in [0, 1] (action_range "unit") or in [-1, 1] (action_range "symmetric", mapped
onto [0, 1] by (a + 1) / 2); values outside are clipped, a wrong shape, a dtype that is
not floating-point or a value that is not finite raises and changes nothing, as does a
step before the first reset or after the episode ended. With end_on_success False the
task's success ends nothing: only max_steps does. Both return their results, all read
in the same call. step() and reset() release the GIL; a call that meets another
thread's call on the same Environment (close() included) raises RuntimeError and
changes nothing. `observation` is a copy, float32.)doc")
      .def(py::init([](OptionalTextArg task, OptionalIntArg maxSteps, TextArg actionRange, OptionalSceneArg scene,
                       BoolArg endOnSuccess) {
             std::shared_ptr<const pelmora::SceneFile> file = toScene(scene.value);
             TaskChoice choice = toTaskChoice(task.value, *file);
             const int limit = toOptionalMaxSteps(maxSteps.value);
             const ActionRange range = toActionRange(actionRange.value);
             const bool end = toFlag("end_on_success", endOnSuccess.value);
             return std::make_unique<PyEnvironment>(std::move(file), std::move(choice), limit, range, end);
           }),
           py::arg("task") = py::none(), py::arg("max_steps") = py::none(), py::arg("action_range") = "unit",
           py::arg("scene") = py::none(), py::arg("end_on_success") = true)
      .def("reset", &PyEnvironment::reset, py::arg("seed") = py::none(), py::arg("demo_layout") = false,
           "Starts an episode; demo_layout keeps the scene's own places and sizes (the ball and goal still follow "
           "the seed). Returns (observation, info).")
      .def("step", &PyEnvironment::step, py::arg("action"),
           "One step with an (action_size,) action: returns (observation, reward, terminated, truncated, info). "
           "After the episode ended it raises RuntimeError: reset() first.")
      .def("close", &PyEnvironment::close, "Frees the world; every later use but close() raises RuntimeError.")
      .def_property_readonly("closed", &PyEnvironment::closed)
      .def_readonly("task", &PyEnvironment::taskName)
      .def_property_readonly("scene", [](const PyEnvironment& e) { return PyScene{e.scene}; }, "The SceneFile it plays.")
      .def_readonly("end_on_success", &PyEnvironment::endOnSuccess)
      .def_property_readonly("action_range", [](const PyEnvironment& e) { return actionRangeName(e.actionRange); })
      .def_property_readonly("action_size", [](PyEnvironment& e) { return e.use()->actionSize(); },
                             "The learner's outputs: one per joint, the turn and the drive.")
      .def_property_readonly("output_names", [](PyEnvironment& e) { return outputNames(*e.use()); },
                             "What each action value drives.")
      .def_property_readonly("observation", [](PyEnvironment& e) { return PyEnvironment::observationOf(*e.use()); },
                             "A copy of the observation, float32 of shape (size,).")
      .def_property_readonly("observation_names", [](PyEnvironment& e) { return channelNames(e.use()->channels()); })
      .def_property_readonly("observation_low", [](PyEnvironment& e) { return channelBounds(e.use()->channels(), false); })
      .def_property_readonly("observation_high", [](PyEnvironment& e) { return channelBounds(e.use()->channels(), true); })
      .def_property_readonly("agent_channels", [](PyEnvironment& e) { return agentChannels(*e.use()); },
                             "How many of the observation's channels, the first, are the learner's own; the task's follow.")
      .def_property_readonly("reward", [](PyEnvironment& e) { return e.use()->reward; }, "The last step's reward.")
      .def_property_readonly("terminated", [](PyEnvironment& e) { return e.use()->terminated; }, "The task succeeded.")
      .def_property_readonly("truncated", [](PyEnvironment& e) { return e.use()->truncated; }, "max_steps reached without success.")
      .def_property_readonly("success", [](PyEnvironment& e) { return e.use()->success; })
      .def_property_readonly("steps_taken", [](PyEnvironment& e) { return e.use()->stepsTaken; }, "Steps in this episode.")
      .def_property_readonly("max_steps", [](PyEnvironment& e) { return e.use()->maxSteps; })
      .def_property_readonly("episode_seed", [](PyEnvironment& e) { return e.use()->episodeSeed; },
                             "The seed that placed this episode's bodies, ball and goal.")
      .def_property_readonly("drawn", [](PyEnvironment& e) { return drawnOf(*e.use()); },
                             "What this episode drew for the scene's ranges, path by path.")
      .def_property_readonly("ball_index", [](PyEnvironment& e) { return e.use()->task().ballIndex; },
                             "The chosen ball among the task's targets: 0 ... 5 for \"ball 1\" ... \"ball 6\" in the demo.")
      .def_property_readonly("goal", [](PyEnvironment& e) { const auto g = e.use()->task().goal; return py::make_tuple(g.x, g.y); },
                             "The push task's goal centre (0, 0 for reach).")
      .def_property_readonly("hand_distance", [](PyEnvironment& e) { return e.use()->task().lastHandDistance(); },
                             "From the nearest hand or finger surface to the ball's surface.")
      .def_property_readonly("goal_distance", [](PyEnvironment& e) { return e.use()->task().lastGoalDistance(); },
                             "From the ball's centre to the goal's (0 for reach).")
      .def("poses", [](PyEnvironment& e) { return posesOf(e.use()->world()); },
           "Every body's x, y and angle, float64 of shape (bodies, 3).")
      .def_property_readonly("body_names", [](PyEnvironment& e) { return bodyNamesOf(e.use()->world()); })
      .def("digest", [](PyEnvironment& e) { return pelmora::stateDigest(e.use()->world()); }, "The world's state digest.")
      .def("picture", &PyEnvironment::picture, py::arg("marks") = true,
           "The world's picture, uint8 of shape (height, width, 3), RGB ((408, 608, 3) for a 6 × 4 box and its walls); marks draws the task's ring round its ball "
           "(and its goal).")
      .def("get_state", &PyEnvironment::getState, "Everything its future depends on, as bytes: a state that set_state() restores bit for bit, here or in another Environment of the same scene, task and max_steps.")
      .def("set_state", &PyEnvironment::setState, py::arg("state"), "Restores a state from get_state(); one of another version or kind, of another scene, task or max_steps, or a damaged one, raises ValueError and changes nothing.")
      .def_property_readonly("started", [](PyEnvironment& e) { return e.use()->started; },
                             "Whether reset() has been called (a restored state tells its own).");

  py::class_<PyVectorEnvironment>(m, "VectorEnvironment", R"doc(
num_envs Environments (1 to 65536) of one scene (None: the demo's) stepped together by
worker threads (threads 0 or None: one per processor the process may use), with
results that do not depend on the number of threads (low level: pelmora.VecEnv wraps
it). task and max_steps as for Environment.

reset(seed, seeds, demo_layout): environment i plays the episode of seeds[i] where
seeds (one int or None per environment) gives one, else with seed the episode of the
i-th value of SplitMix64(seed) shifted right by one bit (63 bits), else the next of its
own sequence. demo_layout holds for the autoresets until the next reset.
step(actions) takes a (num_envs, action_size) array of floating-point values in
action_range ("unit" or "symmetric", as for Environment). An environment whose episode
ended in one step is reset in the next, which
ignores its action (even a non-finite one) and reports the new episode's first
observation, reward 0 and neither flag. Both return their results, copies all read in
the same call; a call that meets another thread's call on the same object (close()
included) raises RuntimeError and changes nothing.)doc")
      .def(py::init([](IntArg count, OptionalTextArg task, OptionalIntArg maxSteps, OptionalIntArg threads,
                       TextArg actionRange, OptionalSceneArg scene) {
             const int n = static_cast<int>(toInt("num_envs", count.value, 1, maxEnvironments, "[1, 65536]"));
             std::shared_ptr<const pelmora::SceneFile> file = toScene(scene.value);
             TaskChoice choice = toTaskChoice(task.value, *file);
             const int limit = toOptionalMaxSteps(maxSteps.value);
             const int workers = toThreads(threads.value);
             const ActionRange range = toActionRange(actionRange.value);
             return std::make_unique<PyVectorEnvironment>(std::move(file), n, std::move(choice), limit, workers, range);
           }),
           py::arg("num_envs"), py::arg("task") = py::none(), py::arg("max_steps") = py::none(), py::arg("threads") = 0,
           py::arg("action_range") = "unit", py::arg("scene") = py::none())
      .def("reset", &PyVectorEnvironment::reset, py::arg("seed") = py::none(), py::arg("seeds") = py::none(),
           py::arg("demo_layout") = false, "Starts every environment's episode: returns (observations, info).")
      .def("picture", &PyVectorEnvironment::picture, py::arg("index"),
           "Environment index's picture, uint8 of shape (height, width, 3), RGB.")
      .def("pictures", &PyVectorEnvironment::pictures,
           "Every environment's picture, uint8 of shape (num_envs, height, width, 3), RGB.")
      .def("step", &PyVectorEnvironment::step, py::arg("actions"),
           "One step of every environment: returns (observations, rewards, terminated, truncated, info).")
      .def("close", &PyVectorEnvironment::close, "Stops the threads; every later use but close() raises RuntimeError.")
      .def_property_readonly("closed", &PyVectorEnvironment::closed)
      .def_readonly("task", &PyVectorEnvironment::taskName)
      .def_property_readonly("scene", [](const PyVectorEnvironment& e) { return PyScene{e.scene}; }, "The SceneFile it plays.")
      .def_property_readonly("action_range", [](const PyVectorEnvironment& e) { return actionRangeName(e.actionRange); })
      .def_property_readonly("action_size", [](PyVectorEnvironment& e) { return e.use()->actionSize(); },
                             "Each environment's action values.")
      .def_property_readonly("output_names", [](PyVectorEnvironment& e) { return outputNames(e.use()->environment(0)); },
                             "What each of an environment's action values drives.")
      .def_property_readonly("num_envs", [](PyVectorEnvironment& e) { return e.use()->count(); })
      .def_property_readonly("max_steps", [](PyVectorEnvironment& e) { return e.use()->environment(0).maxSteps; })
      .def_property_readonly("thread_count", [](PyVectorEnvironment& e) { return e.use()->threadCount(); })
      .def("get_state", &PyVectorEnvironment::getState, "Everything its future depends on, as bytes: a state that set_state() restores bit for bit, here or in another VectorEnvironment of the same num_envs, scene, task and max_steps (any threads).")
      .def("set_state", &PyVectorEnvironment::setState, py::arg("state"), "Restores a state from get_state(); one of another version or kind, of another num_envs, scene, task or max_steps, or a damaged one, raises ValueError and changes nothing.")
      .def_property_readonly("started", [](PyVectorEnvironment& e) { return e.use()->started; },
                             "Whether reset() has been called (a restored state tells its own).")
      .def_property_readonly("observations", [](PyVectorEnvironment& e) { return PyVectorEnvironment::observationsOf(*e.use()); },
                             "float32 of shape (num_envs, size).")
      .def_property_readonly("observation_names", [](PyVectorEnvironment& e) { return channelNames(e.use()->channels()); })
      .def_property_readonly("observation_low", [](PyVectorEnvironment& e) { return channelBounds(e.use()->channels(), false); })
      .def_property_readonly("observation_high", [](PyVectorEnvironment& e) { return channelBounds(e.use()->channels(), true); })
      .def_property_readonly("rewards", [](PyVectorEnvironment& e) { return PyVectorEnvironment::rewardsOf(*e.use()); },
                             "float64 of shape (num_envs,).")
      .def_property_readonly("terminated", [](PyVectorEnvironment& e) { return PyVectorEnvironment::flags(e.use()->terminated); })
      .def_property_readonly("truncated", [](PyVectorEnvironment& e) { return PyVectorEnvironment::flags(e.use()->truncated); })
      .def_property_readonly("success", [](PyVectorEnvironment& e) {
        return PyVectorEnvironment::perEnvironment<bool>(*e.use(), [](Env& x) { return x.success; });
      })
      .def_property_readonly("steps_taken", [](PyVectorEnvironment& e) {
        return PyVectorEnvironment::perEnvironment<std::int64_t>(*e.use(), [](Env& x) { return x.stepsTaken; });
      })
      .def_property_readonly("episode_seeds", [](PyVectorEnvironment& e) {
        return PyVectorEnvironment::perEnvironment<std::int64_t>(*e.use(), [](Env& x) { return x.episodeSeed; });
      })
      .def_property_readonly("hand_distances", [](PyVectorEnvironment& e) {
        return PyVectorEnvironment::perEnvironment<double>(*e.use(), [](Env& x) { return x.task().lastHandDistance(); });
      })
      .def_property_readonly("goal_distances", [](PyVectorEnvironment& e) {
        return PyVectorEnvironment::perEnvironment<double>(*e.use(), [](Env& x) { return x.task().lastGoalDistance(); });
      });

  // Signal handlers run on the main thread only; a long call elsewhere need not look.
  pelmora::python::mainThreadIdent =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}
