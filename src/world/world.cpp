#include "world/world.h"

#include <cmath>

#include "bodies/constants.h"
#include "dynamics/contact_solver.h"
#include "draw/painter.h"

namespace pelmora {

World::World() : solver(new ContactSolver(&contactPairs)) { contactPairs.reserve(64); }

World::~World() {
  delete solver;
  solver = nullptr;
  for (Body*& body : bodies) {
    delete body;
    body = nullptr;
  }
  bodies.clear();
}

void World::addBody(Body* body) {
  body->registrationIndex = static_cast<int>(bodies.size());
  bodies.push_back(body);
  xList.push_back(body);
  yList.push_back(body);
}

void World::step() {
  time += timeStep;
  stepCount += 1;
  beginStep();
  detectCollisions();
  hasContacts = !contactPairs.empty();
  if (hasContacts) numberContacts();
  if (pickedBody != nullptr) applyMouseSpring();
  // Bodies registered during the step (none in this system) wait for the next one.
  const std::size_t count = bodies.size();
  for (std::size_t i = 0; i < count; ++i) bodies[i]->computeVelocity(*solver);
  // A step without contacts never touches the solver.
  if (hasContacts) {
    assembleCouplings();
    solver->solve();
    solver->distributeForces();
    for (std::size_t i = 0; i < count; ++i) bodies[i]->applyContactForces(contactPairs);
  }
  runBehaviours();
  for (std::size_t i = 0; i < count; ++i) bodies[i]->advance(timeStep);
}

void World::paint(Painter& painter) {
  Simulation::paint(painter);
  painter.setBrush(Colour::none);
  for (Body* body : bodies) body->draw(painter);
}

bool World::mouseLeftDown(float x, float y) {
  mouseMove(x, y);
  return pickBody(x, y);
}

void World::mouseLeftUp(float x, float y) {
  mouseMove(x, y);
  releaseBody();
}

bool World::pickBody(float x, float y) {
  const Vector2 point(x, y);
  Vector2 local(0.0, 0.0);
  Body* hit = nullptr;
  for (Body* body : bodies) {
    if (body->pick(point, local, hit)) {
      pickedBody = hit;
      grabPoint = local;
      return true;
    }
  }
  return false;
}

void World::applyMouseSpring() {
  Body& body = *pickedBody;
  const double c = body.angleCos();
  const double s = body.angleSin();
  const Vector2 r(grabPoint.x * c - grabPoint.y * s, grabPoint.x * s + grabPoint.y * c);
  const Vector2 grab = body.position + r;
  // A spring without rest length or damping between the grab point and the mouse.
  const Vector2 spring = mouseSpringStiffness * (Vector2(mouseX, mouseY) - grab);
  body.force += spring;
  body.torque += cross(r, spring);
}

void World::beginStep() {
  for (Body* body : bodies) body->clearContacts();
  contactPairs.clear();  // keeps its storage
}

void World::numberContacts() {
  int k = 0;
  for (ContactPair& pair : contactPairs) {
    pair.row = k;
    pair.first->row = k;
    if (pair.second != nullptr) pair.second->row = k;
    ++k;
  }
  solver->prepare();
}

void World::assembleCouplings() {
  for (ContactPair& pair : contactPairs) {
    pair.first->owner->addCouplings(*solver, pair.first);
    if (pair.second != nullptr) pair.second->owner->addCouplings(*solver, pair.second);
  }
}

void World::runBehaviours() {
  for (Body* body : bodies) body->behave();
}

}  // namespace pelmora
