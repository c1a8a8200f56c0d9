/*
 * Turns the JSON text of a scene into a SceneDef, or refuses it with a message that gives the path
 * of the faulty field, and makes variants of an accepted scene. Reader holds the checks of single
 * fields; the read functions use it from the outside in, and readDocument runs them in the order
 * later steps need: box, bodies, names, task, ranges. SceneFile::parse then adds the policies,
 * builds trial worlds and keeps the text beside the scene. SceneFile::draw and withValues read
 * that text again with some numbers overridden by path, so a variant goes through the same field
 * checks as the file itself.
 */
#include "scene/scene_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <map>
#include <set>

#include "bodies/constants.h"
#include "control/policy_file.h"
#include "json/json.h"
#include "json/text_file.h"
#include "scene/scene_check.h"

namespace pelmora {

namespace {

// Each cap bounds one list on its own, and array() refuses a longer one. Together they still allow
// a lot, 500 compounds of 32 parts making 500 × 33 = 16500 bodies, so readDocument also holds the
// sum against sceneBodyLimit.
constexpr std::size_t creatureLimit = 16;
// Applied to the balls and to the capsules separately, and to each list of names in a task.
constexpr std::size_t looseLimit = 2000;
constexpr std::size_t compoundLimit = 500;
constexpr std::size_t partLimit = 32;
constexpr std::size_t limbLimit = 8;
constexpr std::size_t linkLimit = 32;
constexpr std::size_t rangeLimit = 256;
constexpr std::size_t nameLimit = 64;
constexpr int sensorLimit = 64;
constexpr double farthest = 1e6;  // no coordinate lies further out than this

// Without a precision, to_chars writes the fewest digits that read back as the same double, so a
// message says 0.05 and not 0.050000000000000003. No double needs more than 32 characters in this
// form, which is why the error code is not looked at.
std::string shortest(double v) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

// A field's accepted values: [low, high], or (low, high] where lowOpen.
struct Bounds {
  double low;
  double high;
  bool lowOpen = false;
  // A NaN fails every comparison and so lies in no bounds. With lowOpen the low end itself is
  // refused: (0, 1000] turns down 0 and takes 1000.
  bool holds(double v) const { return (lowOpen ? v > low : v >= low) && v <= high; }
  std::string text() const { return (lowOpen ? "(" : "[") + shortest(low) + ", " + shortest(high) + "]"; }
};

constexpr Bounds anywhere{-farthest, farthest};
constexpr Bounds degrees{-360.0, 360.0};
constexpr Bounds jointDegrees{-180.0, 180.0};
constexpr Bounds radiusBounds{0.005, 5.0};
// Zero lies outside both the density and the mass bounds, so a value that has been read is
// positive. massOf depends on this when it treats a mass of 0 as one not given.
constexpr Bounds densityBounds{0.0, 1000.0, true};
constexpr Bounds massBounds{0.0, 10000.0, true};

// Reads one scene document. Number fields may be overridden by path (a draw of the
// ranges); every real-valued field asked for, given or not, is noted, so that a
// range can be checked to name one.
class Reader {
 public:
  // Only the pointer is kept, so the map must outlive the reader. Null means that the file's own
  // numbers stand.
  explicit Reader(const std::map<std::string, double>* overrides) : overrides(overrides) {}

  std::string error;  // "PATH: fault"
  // Holds full paths such as "balls[0].radius". Fields read by integer() are not noted, so a range
  // cannot name "task.max_steps" or an eye's "sectors".
  std::set<std::string> realFields;

  // Returns false so that a check can record its fault and leave in one statement. Callers stop at
  // the first false; a later call would overwrite the message. A fault of the whole document has
  // an empty path and gets no prefix.
  bool fail(const std::string& path, const std::string& what) {
    error = (path.empty() ? "" : path + ": ") + what;
    return false;
  }

  // An object with no member beyond `allowed`.
  bool object(const JsonValue& v, const std::string& path, std::initializer_list<const char*> allowed) {
    if (!v.isObject()) return fail(path, std::string("is ") + jsonKindName(v.kind()) + ", not an object");
    for (std::size_t i = 0; i < v.size(); ++i) {
      // An unknown member is a fault and not skipped: a misspelt "raduis" would otherwise leave
      // the default radius in force without a word.
      const std::string_view name = v.member(i).name.string();
      if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return name == a; }))
        return fail(join(path, name), "is not a field of this object");
    }
    return true;
  }

  // The root's path is empty, so its fields get no leading dot: "box", then "box.width". Together
  // with at() this gives paths such as "creatures[0].limbs[1].distance", the same text that ranges
  // use as keys, so a change of form here would stop the ranges of existing files from matching.
  static std::string join(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
  }
  static std::string at(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

  // Takes the override if there is one, else the file's number, else what `out` holds on entry,
  // which is the default. With 0.1 in the file and 0.2 in the overrides the result is 0.2. An
  // override also satisfies a required field. The bounds are checked last, so they hold for all
  // three sources, and `out` changes only on success.
  bool real(const JsonValue& obj, const char* name, const std::string& path, Bounds bounds, double& out,
            bool required = false) {
    const std::string where = join(path, name);
    // Noted before anything can fail or be found missing, so that a range may name a field the
    // file leaves to its default.
    realFields.insert(where);
    const JsonValue* v = obj.find(name);
    double value = out;
    if (v != nullptr) {
      if (!v->isNumber()) return fail(where, std::string("is ") + jsonKindName(v->kind()) + ", not a number");
      value = v->number();
    } else if (required && !overridden(where)) {
      return fail(where, "is missing");
    }
    if (overrides != nullptr) {
      const auto it = overrides->find(where);
      if (it != overrides->end()) value = it->second;
    }
    if (!bounds.holds(value)) return fail(where, shortest(value) + " is out of range " + bounds.text());
    out = value;
    return true;
  }

  // An angle given in degrees, kept in radians.
  bool angle(const JsonValue& obj, const char* name, const std::string& path, Bounds bounds, double& radians,
             bool required = false) {
    // The bounds and any override are in degrees, so the default is turned into degrees to pass
    // through real() like a given value.
    double d = radians / degreesToRadians;
    const bool given = obj.find(name) != nullptr || overridden(join(path, name));
    if (!real(obj, name, path, bounds, d, required)) return false;
    // A default keeps its exact radians: the way to degrees and back could change its last bits.
    if (given) radians = d * degreesToRadians;
    return true;
  }

  // Ignores the overrides and notes no path. A missing optional field leaves `out` alone, without
  // a check of the default it holds.
  bool integer(const JsonValue& obj, const char* name, const std::string& path, double low, double high,
               long long& out, bool required = false) {
    const std::string where = join(path, name);
    const JsonValue* v = obj.find(name);
    if (v == nullptr) return required ? fail(where, "is missing") : true;
    if (!v->isNumber()) return fail(where, std::string("is ") + jsonKindName(v->kind()) + ", not a number");
    const double x = v->number();
    // The test is on the value, not on how it is written: 1e2 counts as 100, while 2.5 is refused.
    if (x != std::floor(x)) return fail(where, shortest(x) + " is not a whole number");
    // Must come before the cast, since converting a double that does not fit in a long long is
    // undefined.
    if (!(x >= low && x <= high)) return fail(where, shortest(x) + " is out of range " + Bounds{low, high}.text());
    out = static_cast<long long>(x);
    return true;
  }

  bool count(const JsonValue& obj, const char* name, const std::string& path, int high, int& out) {
    long long n = out;
    if (!integer(obj, name, path, 0, high, n)) return false;
    out = static_cast<int>(n);
    return true;
  }

  bool text(const JsonValue& obj, const char* name, const std::string& path, std::string& out, bool required = false) {
    const std::string where = join(path, name);
    const JsonValue* v = obj.find(name);
    if (v == nullptr) return required ? fail(where, "is missing") : true;
    if (!v->isString()) return fail(where, std::string("is ") + jsonKindName(v->kind()) + ", not a string");
    out = std::string(v->string());
    return true;
  }

  // A missing name leaves the caller's default, such as "ball 3", in `out`, and that default goes
  // through the same checks. The limit counts bytes, so letters outside ASCII use up more than one
  // each in UTF-8.
  bool name(const JsonValue& obj, const std::string& path, std::string& out) {
    if (!text(obj, "name", path, out)) return false;
    if (out.empty() || out.size() > nameLimit)
      return fail(join(path, "name"), "a name has 1 to " + std::to_string(nameLimit) + " bytes");
    // Without the cast, the bytes of a UTF-8 letter would be negative where char is signed and
    // would pass for control characters.
    for (const char c : out)
      if (static_cast<unsigned char>(c) < 0x20) return fail(join(path, "name"), "a name holds no control characters");
    return true;
  }

  bool flag(const JsonValue& obj, const char* name, const std::string& path, bool& out) {
    const JsonValue* v = obj.find(name);
    if (v == nullptr) return true;
    if (v->kind() != JsonValue::Kind::boolean)
      return fail(join(path, name), std::string("is ") + jsonKindName(v->kind()) + ", not true or false");
    out = v->boolean();
    return true;
  }

  bool colour(const JsonValue& obj, const char* name, const std::string& path, Colour& out) {
    std::string text_;
    if (!text(obj, name, path, text_)) return false;
    if (obj.find(name) == nullptr) return true;
    // Compares without regard to case. The casts are needed because tolower is undefined for
    // negative values other than EOF.
    const auto same = [&](const char* known) {
      const std::string_view k(known);
      return k.size() == text_.size() && std::equal(k.begin(), k.end(), text_.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
             });
    };
    if (same("none")) return out = Colour::none, true;
    // The colour is made from the table's own spelling, not the file's, so that the case used in
    // the file does not reach Colour.
    for (int i = 0; i < ColourTable::size; ++i)
      if (same(ColourTable::nameAt(i))) return out = Colour(ColourTable::nameAt(i)), true;
    return fail(join(path, name), jsonQuoted(text_) + " is not a colour name");
  }

  // An array of at most `limit` items (at least `least`).
  bool array(const JsonValue& obj, const char* name, const std::string& path, std::size_t least, std::size_t limit,
             const JsonValue*& out, bool required = false) {
    // `out` is set in every case, to null when the field is absent. Callers can therefore reuse
    // one pointer for several lists, but must test it before use unless the array is required.
    const std::string where = join(path, name);
    out = obj.find(name);
    if (out == nullptr) return required ? fail(where, "is missing") : true;
    if (!out->isArray()) return fail(where, std::string("is ") + jsonKindName(out->kind()) + ", not an array");
    if (out->size() < least || out->size() > limit)
      return fail(where, "holds " + std::to_string(out->size()) + " items, not " + std::to_string(least) + " to " +
                             std::to_string(limit));
    return true;
  }

  // Density or mass, not both.
  bool massOf(const JsonValue& obj, const std::string& path, double& density, double& mass) {
    if (obj.find("density") != nullptr && obj.find("mass") != nullptr)
      return fail(join(path, "mass"), "a body takes a density or a mass, not both");
    if (!real(obj, "density", path, densityBounds, density)) return false;
    // A mass of 0 stands for none given and would fail massBounds, so 1 goes through the check in
    // its place. It does not reach `mass`, which is written only when the file or an override
    // gives a value.
    double m = mass > 0.0 ? mass : 1.0;
    const bool given = obj.find("mass") != nullptr || overridden(join(path, "mass"));
    if (!real(obj, "mass", path, massBounds, m)) return false;
    if (given) mass = m;
    return true;
  }

  // For the places where a drawn value has to count as given although the file lacks the field: a
  // required number, an angle, a mass, an eye's range.
  bool overridden(const std::string& path) const { return overrides != nullptr && overrides->count(path) != 0; }

 private:
  const std::map<std::string, double>* overrides;
};

// `placed` marks a ball that stands on its own in the scene. For a compound's part or a link it is
// false: the caller has already checked the member names and reads the name, place and angle
// itself where there are any, and a missing radius keeps the default instead of being a fault.
bool readBall(Reader& r, const JsonValue& v, const std::string& path, BallDef& ball, bool placed) {
  if (placed) {
    if (!r.object(v, path, {"name", "x", "y", "angle", "radius", "sensors", "density", "mass", "outline", "fill"}))
      return false;
    if (!r.name(v, path, ball.name) || !r.real(v, "x", path, anywhere, ball.x, true) ||
        !r.real(v, "y", path, anywhere, ball.y, true) || !r.angle(v, "angle", path, degrees, ball.angle) ||
        !r.colour(v, "outline", path, ball.outline) || !r.colour(v, "fill", path, ball.fill))
      return false;
  }
  return r.real(v, "radius", path, radiusBounds, ball.radius, placed) && r.count(v, "sensors", path, sensorLimit, ball.sensors) &&
         r.massOf(v, path, ball.density, ball.mass);
}

// `placed` works as in readBall; here it makes both half_length and radius required.
bool readCapsule(Reader& r, const JsonValue& v, const std::string& path, CapsuleDef& capsule, bool placed) {
  if (placed) {
    if (!r.object(v, path,
                  {"name", "x", "y", "angle", "half_length", "radius", "side_sensors", "cap_sensors", "density", "mass",
                   "outline", "fill"}))
      return false;
    if (!r.name(v, path, capsule.name) || !r.real(v, "x", path, anywhere, capsule.x, true) ||
        !r.real(v, "y", path, anywhere, capsule.y, true) || !r.angle(v, "angle", path, degrees, capsule.angle) ||
        !r.colour(v, "outline", path, capsule.outline) || !r.colour(v, "fill", path, capsule.fill))
      return false;
  }
  return r.real(v, "half_length", path, {0.0, 10.0}, capsule.halfLength, placed) &&
         r.real(v, "radius", path, radiusBounds, capsule.radius, placed) &&
         r.count(v, "side_sensors", path, sensorLimit, capsule.sideSensors) &&
         r.count(v, "cap_sensors", path, sensorLimit, capsule.capSensors) &&
         r.massOf(v, path, capsule.density, capsule.mass);
}

// A compound's part or a link: "shape" says which, the rest are its sizes.
bool readShape(Reader& r, const JsonValue& v, const std::string& path, ShapeDef& shape) {
  // Without a "shape" field the kind that `shape` holds on entry stays, which lets a link leave it
  // out. readCompound insists on the field before it comes here.
  std::string kind = std::holds_alternative<BallDef>(shape) ? "ball" : "capsule";
  if (!r.text(v, "shape", path, kind)) return false;
  if (kind == "ball") {
    BallDef ball;
    ball.radius = 0.05;
    // The sizes held in `shape` serve as defaults only if it is of the same kind already. A link
    // that changes from a capsule to a ball starts from a radius of 0.05 instead.
    if (std::holds_alternative<BallDef>(shape)) ball = std::get<BallDef>(shape);
    // The callers' lists of allowed members cover both kinds of shape, so a field of the other
    // kind can only be caught here, once the kind is known.
    if (v.find("half_length") || v.find("side_sensors") || v.find("cap_sensors"))
      return r.fail(path, "a ball has a radius and sensors, not a capsule's fields");
    if (!readBall(r, v, path, ball, false)) return false;
    shape = ball;
  } else if (kind == "capsule") {
    CapsuleDef capsule = std::holds_alternative<CapsuleDef>(shape) ? std::get<CapsuleDef>(shape) : CapsuleDef{};
    if (v.find("sensors")) return r.fail(Reader::join(path, "sensors"), "a capsule has side_sensors and cap_sensors");
    if (!readCapsule(r, v, path, capsule, false)) return false;
    shape = capsule;
  } else {
    return r.fail(Reader::join(path, "shape"), jsonQuoted(kind) + " is not \"ball\" or \"capsule\"");
  }
  return true;
}

bool readCompound(Reader& r, const JsonValue& v, const std::string& path, CompoundDef& compound) {
  if (!r.object(v, path, {"name", "x", "y", "angle", "parts", "outline", "fill"})) return false;
  const JsonValue* parts = nullptr;
  if (!r.name(v, path, compound.name) || !r.real(v, "x", path, anywhere, compound.x, true) ||
      !r.real(v, "y", path, anywhere, compound.y, true) || !r.angle(v, "angle", path, degrees, compound.angle) ||
      !r.colour(v, "outline", path, compound.outline) || !r.colour(v, "fill", path, compound.fill) ||
      !r.array(v, "parts", path, 1, partLimit, parts, true))
    return false;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const JsonValue p = parts->item(i);
    const std::string where = Reader::at(Reader::join(path, "parts"), i);
    if (!r.object(p, where,
                  {"shape", "x", "y", "angle", "radius", "half_length", "sensors", "side_sensors", "cap_sensors",
                   "density", "mass"}))
      return false;
    // Each part starts from a fresh default ball, so nothing carries over from the part before it.
    PartDef part{BallDef{}};
    if (p.find("shape") == nullptr) return r.fail(Reader::join(where, "shape"), "is missing");
    if (!readShape(r, p, where, part.shape) || !r.real(p, "x", where, {-10.0, 10.0}, part.x) ||
        !r.real(p, "y", where, {-10.0, 10.0}, part.y) || !r.angle(p, "angle", where, degrees, part.angle))
      return false;
    compound.parts.push_back(part);
  }
  return true;
}

// `index` is the link's place in its limb. It sets the default name, counted from 1, and the
// default parent, and it bounds which parents are allowed.
bool readLink(Reader& r, const JsonValue& v, const std::string& path, std::size_t index, LinkDef& link) {
  if (!r.object(v, path,
                {"name", "shape", "half_length", "radius", "sensors", "side_sensors", "cap_sensors", "density", "mass",
                 "length", "offset", "parent", "angle", "min_angle", "max_angle", "gain"}))
    return false;
  link.name = "link " + std::to_string(index + 1);
  if (!r.name(v, path, link.name) || !readShape(r, v, path, link.shape) ||
      !r.real(v, "length", path, {0.0, 5.0}, link.length, true))
    return false;
  // Depends on the length, so it has to wait until that is read: a length of 0.4 gives an offset
  // of 0.2. If the length is drawn and the file gives no offset, the offset follows the drawn
  // length.
  link.offset = link.length / 2.0;
  // By default a link hangs from the one before it. The highest parent accepted is index - 1, so a
  // link can refer only to an earlier one and the chain cannot close into a loop: the third link
  // (index 2) takes -1, 0 or 1, and 1 if nothing is said.
  long long parent = static_cast<long long>(index) - 1;
  if (!r.real(v, "offset", path, {-5.0, 5.0}, link.offset) ||
      !r.integer(v, "parent", path, -1, static_cast<double>(index) - 1.0, parent))
    return false;
  if (v.find("parent") == nullptr && index == 0) parent = LinkDef::root;
  link.parent = static_cast<int>(parent);
  if (!r.angle(v, "angle", path, jointDegrees, link.angle) ||
      !r.angle(v, "min_angle", path, jointDegrees, link.minAngle) ||
      !r.angle(v, "max_angle", path, jointDegrees, link.maxAngle) || !r.real(v, "gain", path, {0.0, 10.0}, link.gain))
    return false;
  // Checked once all three angles are read, because any of them may come from a default or an
  // override: a file that sets only min_angle is still held against the default max_angle. Equal
  // limits are refused too.
  if (!(link.minAngle < link.maxAngle)) return r.fail(Reader::join(path, "max_angle"), "must be above min_angle");
  if (link.angle < link.minAngle || link.angle > link.maxAngle)
    return r.fail(Reader::join(path, "angle"), "the starting angle lies outside [min_angle, max_angle]");
  return true;
}

bool readCreature(Reader& r, const JsonValue& v, const std::string& path, CreatureDef& creature) {
  if (!r.object(v, path,
                {"name", "x", "y", "angle", "torso", "fill", "outline", "eye", "drive", "limbs", "controller",
                 "sensor_noise"}))
    return false;
  BodyPlan& plan = creature.plan;
  if (!r.name(v, path, creature.name) || !r.real(v, "x", path, anywhere, creature.x, true) ||
      !r.real(v, "y", path, anywhere, creature.y, true) || !r.angle(v, "angle", path, degrees, creature.angle) ||
      !r.colour(v, "fill", path, plan.fill) || !r.colour(v, "outline", path, plan.outline) ||
      !r.real(v, "sensor_noise", path, {0.0, 1.0}, creature.sensorNoise))
    return false;
  if (const JsonValue* torso = v.find("torso")) {
    const std::string where = Reader::join(path, "torso");
    if (!r.object(*torso, where, {"radius", "sensors", "density", "mass"}) ||
        !r.real(*torso, "radius", where, {0.02, 5.0}, plan.torso.radius) ||
        !r.count(*torso, "sensors", where, sensorLimit, plan.torso.sensors) ||
        !r.massOf(*torso, where, plan.torso.density, plan.torso.mass))
      return false;
  } else {
    r.realFields.insert(Reader::join(path, "torso.radius"));
  }
  // Read in place of a missing "eye" or "drive" object. The same calls then run on it, find no
  // members and keep the defaults, but still note the paths and apply overrides, so a range can
  // name "creatures[0].drive.turn" in a file without a "drive".
  const JsonValue none;
  const JsonValue* eye = v.find("eye");
  const std::string eyePath = Reader::join(path, "eye");
  if (eye != nullptr && !r.object(*eye, eyePath, {"sectors", "field_of_view", "direction", "range"})) return false;
  if (eye == nullptr) eye = &none;
  long long sectors = plan.eye.sectors;
  // This 1.0 only carries the bounds check through when no range is given. The plan's own default
  // is left alone unless the file or an override sets the field.
  double range = 1.0;
  const bool ranged = eye->find("range") != nullptr || r.overridden(Reader::join(eyePath, "range"));
  if (!r.integer(*eye, "sectors", eyePath, 1, 64, sectors) ||
      !r.angle(*eye, "field_of_view", eyePath, {0.0, 360.0, true}, plan.eye.fieldOfView) ||
      !r.angle(*eye, "direction", eyePath, degrees, plan.eye.direction) ||
      !r.real(*eye, "range", eyePath, {0.0, farthest, true}, range))
    return false;
  plan.eye.sectors = static_cast<int>(sectors);
  if (ranged) plan.eye.range = range;
  const JsonValue* drive = v.find("drive");
  const std::string drivePath = Reader::join(path, "drive");
  if (drive != nullptr && !r.object(*drive, drivePath, {"turn", "forward"})) return false;
  if (drive == nullptr) drive = &none;
  if (!r.real(*drive, "turn", drivePath, {0.0, 100.0}, plan.drive.turn) ||
      !r.real(*drive, "forward", drivePath, {0.0, 100.0}, plan.drive.forward))
    return false;

  const JsonValue* limbs = nullptr;
  if (!r.array(v, "limbs", path, 0, limbLimit, limbs)) return false;
  for (std::size_t l = 0; limbs != nullptr && l < limbs->size(); ++l) {
    const JsonValue lv = limbs->item(l);
    const std::string where = Reader::at(Reader::join(path, "limbs"), l);
    if (!r.object(lv, where, {"distance", "angle", "links", "mirror_of"})) return false;
    LimbDef limb;
    if (!r.real(lv, "distance", where, {0.0, 10.0}, limb.distance) || !r.angle(lv, "angle", where, degrees, limb.angle))
      return false;
    const bool mirror = lv.find("mirror_of") != nullptr;
    // The two flags are equal when the limb gives both fields or neither, and both cases are
    // faults.
    if (mirror == (lv.find("links") != nullptr))
      return r.fail(where, "a limb gives its links or the limb it mirrors (mirror_of), one of them");
    if (mirror) {
      long long of = 0;
      if (l == 0) return r.fail(Reader::join(where, "mirror_of"), "the first limb has no earlier one to mirror");
      // Only limbs already in the plan can be mirrored: limb 2 may name 0 or 1. The number indexes
      // plan.limbs directly, which is right only because readDocument empties that list before the
      // creature is read.
      if (!r.integer(lv, "mirror_of", where, 0, static_cast<double>(l) - 1.0, of)) return false;
      const LimbDef& original = plan.limbs[static_cast<std::size_t>(of)];
      // The links are copied after any overrides took effect, so a drawn length or gain of the
      // original shows in its mirror as well. Distance and angle are the mirror's own, read above.
      limb.links = original.links;
      // A mirror of a mirror turns back: if limb 1 mirrors limb 0 and limb 2 mirrors limb 1, limb
      // 2 is not mirrored.
      limb.mirrored = !original.mirrored;
    } else {
      const JsonValue* links = nullptr;
      if (!r.array(lv, "links", where, 1, linkLimit, links)) return false;
      // Names need to differ only within one limb. Default names take part: calling the first link
      // "link 2" clashes with an unnamed second one.
      std::set<std::string> names;
      for (std::size_t k = 0; k < links->size(); ++k) {
        LinkDef link;
        const std::string linkPath = Reader::at(Reader::join(where, "links"), k);
        if (!readLink(r, links->item(k), linkPath, k, link)) return false;
        if (!names.insert(link.name).second)
          return r.fail(Reader::join(linkPath, "name"), jsonQuoted(link.name) + " names another link of this limb");
        limb.links.push_back(link);
      }
    }
    plan.limbs.push_back(limb);
  }

  if (const JsonValue* c = v.find("controller")) {
    const std::string where = Reader::join(path, "controller");
    if (!r.object(*c, where, {"kind", "seed", "step", "file"})) return false;
    std::string kind = "random";
    long long seed = creature.controller.seed;
    // The seed's upper bound is the largest 32-bit value, which keeps the cast below exact, and 0
    // is refused.
    if (!r.text(*c, "kind", where, kind) || !r.integer(*c, "seed", where, 1, 4294967295.0, seed) ||
        !r.real(*c, "step", where, {0.0, 1.0, true}, creature.controller.step) ||
        !r.text(*c, "file", where, creature.controller.policyFile))
      return false;
    creature.controller.seed = static_cast<std::uint32_t>(seed);
    if (kind == "random") creature.controller.kind = ControllerDef::Kind::random;
    else if (kind == "still") creature.controller.kind = ControllerDef::Kind::still;
    else if (kind == "policy") creature.controller.kind = ControllerDef::Kind::policy;
    else return r.fail(Reader::join(where, "kind"), jsonQuoted(kind) + " is not \"random\", \"policy\" or \"still\"");
    // A file must be there exactly when the kind is "policy". The comparison catches both faults,
    // a policy without a file and another kind with one, and the message tells them apart.
    const bool hasFile = c->find("file") != nullptr;
    if ((creature.controller.kind == ControllerDef::Kind::policy) != hasFile)
      return r.fail(Reader::join(where, "file"), hasFile ? "only a policy controller reads a file" : "is missing");
  }
  return true;
}

// A list that is present needs at least one name. An empty vector therefore means that the field
// was left out, which TaskDef takes as a request for its defaults.
bool readNames(Reader& r, const JsonValue& obj, const char* name, const std::string& path,
               std::vector<std::string>& out) {
  const JsonValue* list = nullptr;
  if (!r.array(obj, name, path, 1, looseLimit, list)) return false;
  for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
    const JsonValue item = list->item(i);
    if (!item.isString()) return r.fail(Reader::at(Reader::join(path, name), i), "is not a name");
    out.emplace_back(item.string());
  }
  return true;
}

// The goal's bounds are the box's width and height, so the box must be in `scene` already, with
// any override of its size applied.
bool readTask(Reader& r, const JsonValue& v, const std::string& path, const SceneDef& scene, TaskDef& task) {
  if (!r.object(v, path,
                {"kind", "creature", "targets", "hands", "goal", "goal_radius", "touch_distance", "rewards", "max_steps"}))
    return false;
  if (!r.text(v, "kind", path, task.kind)) return false;
  if (task.kind != "reach" && task.kind != "push")
    return r.fail(Reader::join(path, "kind"), jsonQuoted(task.kind) + " is not \"reach\" or \"push\"");
  if (!r.text(v, "creature", path, task.creature) || !readNames(r, v, "targets", path, task.targets) ||
      !readNames(r, v, "hands", path, task.hands))
    return false;
  if (const JsonValue* goal = v.find("goal")) {
    const std::string where = Reader::join(path, "goal");
    task.goalGiven = true;
    if (!r.object(*goal, where, {"x_min", "x_max", "y_min", "y_max"}) ||
        !r.real(*goal, "x_min", where, {0.0, scene.width}, task.goalXMin, true) ||
        !r.real(*goal, "x_max", where, {0.0, scene.width}, task.goalXMax, true) ||
        !r.real(*goal, "y_min", where, {0.0, scene.height}, task.goalYMin, true) ||
        !r.real(*goal, "y_max", where, {0.0, scene.height}, task.goalYMax, true))
      return false;
    // Each edge may be within the box while the pair is the wrong way round; a region without
    // width or height is refused as well.
    if (!(task.goalXMin < task.goalXMax)) return r.fail(Reader::join(where, "x_max"), "must be above x_min");
    if (!(task.goalYMin < task.goalYMax)) return r.fail(Reader::join(where, "y_max"), "must be above y_min");
  }
  if (!r.real(v, "goal_radius", path, {0.0, 10.0, true}, task.goalRadius) ||
      !r.real(v, "touch_distance", path, {0.0, 1.0}, task.touchDistance))
    return false;
  if (const JsonValue* rewards = v.find("rewards")) {
    const std::string where = Reader::join(path, "rewards");
    constexpr Bounds gain{0.0, 1000.0};
    if (!r.object(*rewards, where, {"progress", "approach", "step_cost", "success"}) ||
        !r.real(*rewards, "progress", where, gain, task.progressGain) ||
        !r.real(*rewards, "approach", where, gain, task.approachGain) ||
        !r.real(*rewards, "step_cost", where, gain, task.stepCost) ||
        !r.real(*rewards, "success", where, gain, task.successBonus))
      return false;
  }
  long long steps = task.maxSteps;
  if (!r.integer(v, "max_steps", path, 2, 1000000, steps)) return false;
  task.maxSteps = static_cast<int>(steps);
  return true;
}

// Names that the task and the messages rely on: unique across the scene.
bool checkNames(Reader& r, const SceneDef& scene) {
  // The borders' names are taken from the start, so that no body can use them.
  std::map<std::string, std::string> seen = {{"left border", "box"}, {"right border", "box"},
                                             {"bottom border", "box"}, {"upper border", "box"}};
  const auto note = [&](const std::string& name, const std::string& path) {
    // emplace keeps the first entry when the name is taken, so the message can point to the
    // earlier holder. If balls[0] is called "ball 2" and balls[1] has no name, the default of
    // balls[1] collides and the fault is reported at "balls[1].name".
    const auto [it, fresh] = seen.emplace(name, path);
    return fresh || r.fail(Reader::join(path, "name"), jsonQuoted(name) + " is the name of " + it->second + " too");
  };
  for (std::size_t i = 0; i < scene.creatures.size(); ++i)
    if (!note(scene.creatures[i].name, Reader::at("creatures", i))) return false;
  for (std::size_t i = 0; i < scene.balls.size(); ++i)
    if (!note(scene.balls[i].name, Reader::at("balls", i))) return false;
  for (std::size_t i = 0; i < scene.capsules.size(); ++i)
    if (!note(scene.capsules[i].name, Reader::at("capsules", i))) return false;
  for (std::size_t i = 0; i < scene.compounds.size(); ++i)
    if (!note(scene.compounds[i].name, Reader::at("compounds", i))) return false;
  return true;
}

// What the task names must be in the scene: its creature, its balls, the creature's links.
bool checkTask(Reader& r, const SceneDef& scene, bool given) {
  const TaskDef& task = scene.task;
  if (scene.creatures.empty() || scene.balls.empty()) {
    if (!given) return true;  // a world to watch; no environment can run it
    return r.fail("task", scene.creatures.empty() ? "the scene has no creature to learn it"
                                                  : "the scene has no ball to be its target");
  }
  // An empty name means the first creature. Otherwise the pointer is cleared first, so that null
  // after the search tells that nothing matched. checkNames has run by now, so at most one
  // creature can match.
  const CreatureDef* learner = &scene.creatures.front();
  if (!task.creature.empty()) {
    learner = nullptr;
    for (const CreatureDef& c : scene.creatures)
      if (c.name == task.creature) learner = &c;
    if (learner == nullptr) return r.fail("task.creature", jsonQuoted(task.creature) + " is no creature of the scene");
  }
  for (std::size_t i = 0; i < task.targets.size(); ++i)
    if (std::none_of(scene.balls.begin(), scene.balls.end(), [&](const BallDef& b) { return b.name == task.targets[i]; }))
      return r.fail(Reader::at("task.targets", i), jsonQuoted(task.targets[i]) + " is no ball of the scene");
  // The hands are looked up in all limbs of the learner, and links of other creatures do not
  // count.
  for (std::size_t i = 0; i < task.hands.size(); ++i) {
    bool found = false;
    for (const LimbDef& limb : learner->plan.limbs)
      for (const LinkDef& link : limb.links) found = found || link.name == task.hands[i];
    if (!found) return r.fail(Reader::at("task.hands", i), jsonQuoted(task.hands[i]) + " is no link of the learner");
  }
  // The default goal region leaves out 0.5 on each side, so nothing remains of a box that is 1.0
  // wide or high, or less. Only a push task without a goal of its own is held to this.
  if (task.kind == "push" && !task.goalGiven &&
      (scene.width <= 2.0 * TaskDef::goalMargin || scene.height <= 2.0 * TaskDef::goalMargin))
    return r.fail("task.goal", "the box is too small for the default goal region: give one");
  if (learner->plan.limbs.empty()) return r.fail("task.creature", "the learner has no limbs to reach with");
  return true;
}

// `scene` should be freshly made, since the lists are appended to. The order matters: the task's
// goal is bounded by the box, and the names it uses are looked up among bodies that must be read
// and checked for duplicates first. Policy files are not opened here, and no world is built.
bool readDocument(const JsonValue& root, const std::map<std::string, double>* overrides, Reader& r, SceneDef& scene) {
  // Clears the error and the noted paths of an earlier read along with setting the overrides.
  r = Reader(overrides);
  if (!r.object(root, "", {"format", "version", "name", "box", "creatures", "balls", "capsules", "compounds", "task",
                           "randomise"}))
    return false;
  std::string format;
  long long version = 0;
  if (!r.text(root, "format", "", format, true)) return false;
  if (format != "pelmora-scene") return r.fail("format", jsonQuoted(format) + " is not \"pelmora-scene\"");
  if (!r.integer(root, "version", "", 0, 1e9, version, true)) return false;
  if (version != 1) return r.fail("version", std::to_string(version) + " is not a version this program reads (1)");
  if (!r.text(root, "name", "", scene.name)) return false;
  if (const JsonValue* box = root.find("box")) {
    if (!r.object(*box, "box", {"width", "height"}) || !r.real(*box, "width", "box", {0.5, 100.0}, scene.width) ||
        !r.real(*box, "height", "box", {0.5, 100.0}, scene.height))
      return false;
  }
  const JsonValue* list = nullptr;
  if (!r.array(root, "creatures", "", 0, creatureLimit, list)) return false;
  for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
    CreatureDef creature;
    creature.name = "creature " + std::to_string(i + 1);
    // Drops any limbs that a default plan brings, so that the creature has just those the file
    // lists and mirror_of counts from the file's first limb.
    creature.plan.limbs.clear();
    if (!readCreature(r, list->item(i), Reader::at("creatures", i), creature)) return false;
    scene.creatures.push_back(std::move(creature));
  }
  if (!r.array(root, "balls", "", 0, looseLimit, list)) return false;
  for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
    BallDef ball;
    ball.name = "ball " + std::to_string(i + 1);
    if (!readBall(r, list->item(i), Reader::at("balls", i), ball, true)) return false;
    scene.balls.push_back(ball);
  }
  if (!r.array(root, "capsules", "", 0, looseLimit, list)) return false;
  for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
    CapsuleDef capsule;
    capsule.name = "capsule " + std::to_string(i + 1);
    if (!readCapsule(r, list->item(i), Reader::at("capsules", i), capsule, true)) return false;
    scene.capsules.push_back(capsule);
  }
  if (!r.array(root, "compounds", "", 0, compoundLimit, list)) return false;
  for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
    CompoundDef compound;
    compound.name = "compound " + std::to_string(i + 1);
    if (!readCompound(r, list->item(i), Reader::at("compounds", i), compound)) return false;
    scene.compounds.push_back(compound);
  }
  // A compound counts as one body plus its parts and a creature as its torso plus its links: a
  // compound of two parts makes 3, a creature with two limbs of three links 7. The sum is checked
  // before any world is built from the scene.
  std::size_t bodies = scene.balls.size() + scene.capsules.size();
  for (const CompoundDef& c : scene.compounds) bodies += 1 + c.parts.size();
  for (const CreatureDef& c : scene.creatures) {
    bodies += 1;
    for (const LimbDef& limb : c.plan.limbs) bodies += limb.links.size();
  }
  if (bodies > sceneBodyLimit)
    return r.fail("", "the scene holds " + std::to_string(bodies) + " bodies, more than " +
                          std::to_string(sceneBodyLimit));
  if (!checkNames(r, scene)) return false;
  const JsonValue* task = root.find("task");
  if (task != nullptr && !readTask(r, *task, "task", scene, scene.task)) return false;
  if (!checkTask(r, scene, task != nullptr)) return false;

  if (const JsonValue* randomise = root.find("randomise")) {
    if (!r.object(*randomise, "randomise", {"layout", "ranges"}) ||
        !r.flag(*randomise, "layout", "randomise", scene.randomise.layout))
      return false;
    if (const JsonValue* ranges = randomise->find("ranges")) {
      if (!ranges->isObject())
        return r.fail("randomise.ranges", std::string("is ") + jsonKindName(ranges->kind()) + ", not an object");
      if (ranges->size() > rangeLimit)
        return r.fail("randomise.ranges", "holds " + std::to_string(ranges->size()) + " ranges, more than " +
                                              std::to_string(rangeLimit));
      for (std::size_t i = 0; i < ranges->size(); ++i) {
        const JsonMember& m = ranges->member(i);
        const std::string where = "randomise.ranges." + std::string(m.name.string());
        const std::span<const double> ends = m.value.numbers();
        // Both counts must be two: the first makes sure that there are two numbers, the second
        // that there is no further item of another kind.
        if (!m.value.isArray() || ends.size() != 2 || m.value.size() != 2)
          return r.fail(where, "a range is two numbers, [low, high]");
        // Equal ends are accepted and pin the field to one value. Whether the path names a field
        // at all is left to parse(), which has the full set of noted paths.
        if (!(ends[0] <= ends[1])) return r.fail(where, "the low end lies above the high end");
        scene.randomise.ranges.push_back({std::string(m.name.string()), ends[0], ends[1]});
      }
    }
  }
  return true;
}

// The folder of `source`, with its slash, or "" for a bare name.
std::string folderOf(const std::string& source) {
  // "scenes/box.json" gives "scenes/", so a file name can be appended as it is.
  const std::size_t slash = source.rfind('/');
  return slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
}

// Fills scene.policies with one entry for each creature, in the same order, null where the
// controller is no policy. The entries are shared pointers, so variants of the scene can use the
// same policies without reading the files again.
bool readPolicies(Reader& r, const std::string& source, SceneDef& scene) {
  scene.policies.assign(scene.creatures.size(), nullptr);
  for (std::size_t i = 0; i < scene.creatures.size(); ++i) {
    const ControllerDef& c = scene.creatures[i].controller;
    if (c.kind != ControllerDef::Kind::policy) continue;
    // A relative path is taken from the scene file's folder, not from the working directory:
    // "walk.txt" in "scenes/box.json" means "scenes/walk.txt". A path that starts with a slash
    // stays as it is.
    const std::string path = c.policyFile.empty() || c.policyFile[0] == '/' ? c.policyFile : folderOf(source) + c.policyFile;
    auto policy = std::make_shared<Policy>();
    std::string why;
    if (!readPolicyFile(path, *policy, why))
      return r.fail(Reader::at("creatures", i) + ".controller.file", why);
    scene.policies[i] = policy;
  }
  return true;
}

}  // namespace

// `source` opens each error message and gives the folder for relative policy paths. On failure
// `out` keeps what it had.
bool SceneFile::parse(std::string_view text, const std::string& source, SceneFile& out, std::string& error) {
  const auto failed = [&](const std::string& why) { return error = source + ": " + why, false; };
  if (text.size() > sceneFileLimit)
    return failed("the file is larger than " + std::to_string(sceneFileLimit >> 20) + " MiB");
  JsonDocument document;
  std::string why;
  if (!parseJson(text, document, why)) return failed(why);
  Reader r(nullptr);
  SceneDef scene;
  if (!readDocument(document.root(), nullptr, r, scene)) return failed(r.error);
  // Every range names a number field, and both of its ends build a sound scene.
  const std::set<std::string> fields = r.realFields;
  // One map has all the low ends and the other all the high ends, each in the form in which a
  // Reader takes its overrides.
  std::map<std::string, double> low;
  std::map<std::string, double> high;
  for (const RandomRange& range : scene.randomise.ranges) {
    if (fields.count(range.path) == 0)
      return failed("randomise.ranges." + range.path + ": names no number field of the scene");
    low[range.path] = range.low;
    high[range.path] = range.high;
  }
  // Must come before checkSceneWorld, which builds the world with these policies and reports one
  // that does not fit its creature.
  if (!readPolicies(r, source, scene)) return failed(r.error);
  if (!checkSceneWorld(scene, why)) return failed(why);
  // The whole document is read again for each set of ends, so that limits between fields are
  // tested too: a drawn min_angle still has to stay below max_angle. The world is then built with
  // all low ends together, and after that with all high ends. Without ranges there is nothing to
  // repeat.
  for (const auto* ends : {&low, &high}) {
    if (ends->empty()) break;
    const char* which = ends == &low ? "at the ranges' low ends: " : "at the ranges' high ends: ";
    SceneDef drawn;
    Reader other(nullptr);
    if (!readDocument(document.root(), ends, other, drawn)) return failed(which + other.error);
    // readDocument leaves the policies empty, and no range can change them, so those already read
    // are shared.
    drawn.policies = scene.policies;
    if (!checkSceneWorld(drawn, why)) return failed(which + why);
  }
  // Written only after the last check has passed. The text is kept because withValues reads it
  // anew and fingerprint hashes it.
  out.text_ = std::string(text);
  out.source_ = source;
  out.base = std::move(scene);
  return true;
}

// The message spells out the size, so it has to change along with sceneFileLimit. The path doubles
// as the source for parse().
bool SceneFile::load(const std::string& path, SceneFile& out, std::string& error) {
  std::string text;
  if (!readTextFile(path, sceneFileLimit, "the file is larger than 4 MiB", text, error)) return false;
  return parse(text, path, out, error);
}

// `drawn` receives the path and value of each range, which withValues can take to build the same
// scene again. randomise.layout is not acted on here: the bodies stay where the fields put them.
SceneDef SceneFile::draw(SplitMix64& random, std::vector<std::pair<std::string, double>>& drawn) const {
  drawn.clear();
  if (base.randomise.ranges.empty()) return base;
  // Takes one number from the generator for each range, in the file's order, even where both ends
  // are equal. Reordering the ranges therefore changes which value each field gets from the same
  // seed.
  for (const RandomRange& range : base.randomise.ranges) drawn.emplace_back(range.path, random.uniform(range.low, range.high));
  // Read once already, with these fields at both ends of their ranges.
  SceneDef scene;
  std::string error;
  withValues(drawn, scene, error);
  return scene;
}

// Fields that `values` does not mention keep the file's own numbers, whether or not they have a
// range. An unknown path or a value outside its range is refused before `out` is touched; a fault
// found later, while reading, leaves `out` partly filled.
bool SceneFile::withValues(const std::vector<std::pair<std::string, double>>& values, SceneDef& out,
                           std::string& error) const {
  std::map<std::string, double> chosen;
  for (const auto& entry : values) {
    const std::string& path = entry.first;
    const double value = entry.second;
    const auto range = std::find_if(base.randomise.ranges.begin(), base.randomise.ranges.end(),
                                    [&path](const RandomRange& r) { return r.path == path; });
    if (range == base.randomise.ranges.end()) return error = path + " is no range of this scene", false;
    // In this negated form the test refuses a NaN as well.
    if (!(value >= range->low && value <= range->high))
      return error = path + ": " + shortest(value) + " lies outside its range", false;
    // If a path comes twice, the later value counts.
    chosen[path] = value;
  }
  JsonDocument document;
  std::string why;
  parseJson(text_, document, why);
  Reader r(nullptr);
  out = SceneDef();
  // Reading the document again, instead of patching a copy of `base`, lets everything that depends
  // on a field follow it: a link's default offset, the limbs that mirror it, the goal's bounds.
  if (!readDocument(document.root(), &chosen, r, out)) return error = r.error, false;
  out.policies = base.policies;
  return true;
}

// FNV-1a over the bytes of the text as it was parsed. It tells texts apart, not scenes: a changed
// space gives another value although the scene is the same, and the contents of policy files do
// not enter.
std::uint64_t SceneFile::fingerprint() const {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The cast keeps a byte of 0x80 or more from being sign-extended, which would make the result
  // depend on whether char is signed. Unsigned overflow wraps, as the hash needs.
  for (const char c : text_) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

}  // namespace pelmora
