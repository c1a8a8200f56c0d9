#pragma once

#include <cstdint>

#include "bodies/constants.h"

namespace pelmora {

class Painter;

// What the application shell drives: take a step, tell the step's length, draw, and
// receive mouse input in world coordinates.
class Simulation {
 public:
  virtual ~Simulation() = default;

  virtual double getTimeStep() const { return worldTimeStep; }
  virtual void step() = 0;
  // Writes the label "Step: <count>" into the first status field.
  virtual void paint(Painter& painter);
  virtual void mouseMove(float x, float y) {
    mouseX = x;
    mouseY = y;
  }
  virtual bool mouseLeftDown(float x, float y) {
    mouseMove(x, y);
    return false;
  }
  virtual void mouseRightDown(float x, float y) { mouseMove(x, y); }
  virtual void mouseLeftUp(float x, float y) { mouseMove(x, y); }
  virtual void mouseRightUp(float x, float y) { mouseMove(x, y); }

  float mouseX = 0.0f;
  float mouseY = 0.0f;
  std::uint32_t stepCount = 0;
};

}  // namespace pelmora
