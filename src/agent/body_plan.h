#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "articulated/limb.h"
#include "bodies/ball.h"
#include "draw/colour.h"
#include "math/angles.h"

namespace pelmora {

// The eye on the torso: `sectors` equal sectors over `fieldOfView`, its middle
// looking along `direction` in the torso's frame, seeing what lies within `range`
// of its mount.
struct EyeDef {
  int sectors = 10;
  double fieldOfView = 60.0 * degreesToRadians;
  double direction = 90.0 * degreesToRadians;
  double range = std::numeric_limits<double>::infinity();
};

// How the turn and drive outputs move the torso: an output u gives a torque of
// (u − ½) · turn · the torso's radius, and a force of (u − ½) · forward along the
// torso's +y axis.
struct DriveDef {
  double turn = 10.0;
  double forward = 10.0;
};

// Everything of a creature but its place and its controller: a ball torso, its
// limbs, the eye and the drive.
struct BodyPlan {
  BallDef torso = defaultTorso();
  EyeDef eye;
  DriveDef drive;
  std::vector<LimbDef> limbs;
  Colour fill = Colour("wheat");
  Colour outline = Colour("slateGray");

  // "body": a ball of radius 0.2 with 10 sensors.
  static BallDef defaultTorso() {
    BallDef torso;
    torso.name = "body";
    torso.radius = 0.2;
    torso.sensors = 10;
    return torso;
  }
};

// What drives a creature when nobody outside does: outputs that wander from `seed`
// by at most `step` a step, a policy read from `policyFile`, or outputs held at ½.
struct ControllerDef {
  enum class Kind { random, policy, still };
  Kind kind = Kind::random;
  std::uint32_t seed = 0xddd5;  // 56789
  double step = 0.05;
  std::string policyFile;
};

// A creature by its named fields.
struct CreatureDef {
  std::string name;
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;  // the torso's heading, radians
  BodyPlan plan;
  ControllerDef controller;
  // The half-width of a uniform error that an environment adds to every eye and
  // touch reading its learner observes (then clamped to [0, 1]); 0: none.
  double sensorNoise = 0.0;
};

// The demo's creature "Pelmora": two mirror-image arms of seven links each (two arm
// segments, a hand, two fingers of two segments), touch sensors on every shape, a
// ten-sector eye looking along the torso's +y axis.
BodyPlan demoBodyPlan();

}  // namespace pelmora
