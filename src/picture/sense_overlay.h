#pragma once

#include "draw/colour.h"

namespace pelmora {

class SceneWorld;
class Painter;

// Which of the creatures' senses to show over the picture; all off by default.
struct SenseOverlays {
  bool touch = false;     // every touch sensor, dim to bright with its reading
  bool eye = false;       // the eye's sectors, shaded by how much of each is covered
  bool contacts = false;  // last step's contact points, with arrows for their forces
  bool drag = false;      // the mouse spring, while a body is held
};

// Draws over the painted world what its creatures sense, every one of them (and the
// touch sensors of every body), and last a key to the touch, eye and contact overlays
// that are on, in the box's top-left corner; reads the world, changes nothing.
void paintSenseOverlays(const SceneWorld& world, Painter& painter, const SenseOverlays& which);

// The colours of a reading in [0, 1] (clamped; NaN reads as 0): a straight blend from
// the shade of 0 to that of 1, so a larger reading always lies further from the first.
Colour touchShade(double reading);
Colour eyeShade(double reading);

// The length in world units of a contact's arrow: 0.2·√force, at most 1.2; 0 for no
// push (or NaN).
double contactArrowLength(double force);

}  // namespace pelmora
