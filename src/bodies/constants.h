#pragma once

// The angle constants come along: most users of the physical ones need them too.
#include "math/angles.h"

namespace pelmora {

inline constexpr double worldTimeStep = 0.02;      // seconds per step
inline constexpr double contactDistance = 0.002;   // largest gap at which pair tests make contacts
inline constexpr double boundsMargin = 0.001;      // added around computed bounding boxes
inline constexpr double defaultDensity = 20.0;     // mass per unit area of balls and capsules
// Gain of the overlap term added to every contact force (density · contact distance · 1000).
inline constexpr double overlapGain = defaultDensity * contactDistance * 1000.0;
// Contact force that brings a touch sensor of a ball or a capsule to full activation.
inline constexpr double sensorScaleOfShapes = 0.5;
inline constexpr double mouseSpringStiffness = 5.0;
// Half-extent of the box of a body that never computed its own: it overlaps everything.
inline constexpr double allCoveringExtent = 10000000.0;

}  // namespace pelmora
