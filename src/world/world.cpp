#include "world/world.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "bodies/border.h"
#include "bodies/constants.h"
#include "dynamics/contact_solver.h"
#include "draw/painter.h"

namespace pelmora {

World::World() : solver(new ContactSolver) { contactPairs.reserve(64); }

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
  if (auto* border = dynamic_cast<Border*>(body)) borders.push_back(border);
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
  for (std::size_t i = 0; i < count; ++i) bodies[i]->computeVelocity(solver->problem);
  // A step without contacts never touches the solver.
  if (hasContacts) {
    assembleCouplings();
    allowLeeways();
    limitOverlapForces();
    solver->solve();
    distributeForces();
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

Vector2 World::heldPointOffset() const {
  const Body& body = *pickedBody;
  const double c = body.angleCos();
  const double s = body.angleSin();
  return {grabPoint.x * c - grabPoint.y * s, grabPoint.x * s + grabPoint.y * c};
}

Vector2 World::mouseSpringForce() const {
  if (pickedBody == nullptr) return {0.0, 0.0};
  const Vector2 grab = pickedBody->position + heldPointOffset();
  // A spring without rest length or damping between the grab point and the mouse.
  const Vector2 force = heldSpringStiffness() * (springTarget() - grab);
  // ... that carries the held point at most heldStepLimit in a step: a pull far across
  // the box in one step would swing a held tree's links further than any contact
  // taken at the step's start can stop.
  const double carry = timeStep * pickedBody->mobility(heldPointOffset()) * force.length();
  return carry > heldStepLimit ? force * (heldStepLimit / carry) : force;
}

double World::heldSpringStiffness() const {
  // In one step the grab point moves by timeStep · k · μ times the stretch, with μ its
  // mobility: at most the stretch as long as timeStep · k · μ ≤ 1, so it never
  // overshoots the mouse. The free body's μ bounds that of a body hinged to others.
  const double mu = pickedBody->mobility(heldPointOffset());
  if (!(mu > 0.0) || !std::isfinite(mu)) return 0.0;  // no mass to move: nothing to pull
  return std::min(mouseSpringStiffness, 1.0 / (timeStep * mu));
}

void World::setEnclosure(const Vector2& min, const Vector2& max) {
  hasEnclosure = true;
  enclosureMin = min;
  enclosureMax = max;
}

Vector2 World::springTarget() const {
  const Vector2 mouse(mouseX, mouseY);
  if (!hasEnclosure) return mouse;
  return {std::clamp(mouse.x, enclosureMin.x, enclosureMax.x), std::clamp(mouse.y, enclosureMin.y, enclosureMax.y)};
}

void World::applyMouseSpring() {
  const Vector2 r = heldPointOffset();
  const Vector2 spring = mouseSpringForce();
  pickedBody->force += spring;
  pickedBody->torque += cross(r, spring);
}

double World::heldPointReach() const {
  if (pickedBody == nullptr) return 0.0;
  return timeStep * pickedBody->mobility(heldPointOffset()) * mouseSpringForce().length();
}

void World::beginStep() {
  for (Body* body : bodies) body->clearContacts();
  contactPairs.clear();  // keeps its storage
  // A held body may be carried its reach in the step, and push others as far; twice
  // that covers the parts of a held tree that swing further than the held point.
  wallReach = contactDistance + wallLookahead + 2.0 * heldPointReach();
  for (Border* border : borders)
    if (border->reach != wallReach) border->setReach(wallReach);
}

void World::allowLeeways() {
  ContactProblem& problem = solver->problem;
  for (const ContactPair& pair : contactPairs)
    if (pair.leeway > 0.0) problem.allow(pair.row, pair.leeway / timeStep);
}

void World::limitOverlapForces() {
  // The overlap term grows with the overlap's area: two bodies dragged deep into each
  // other would be flung apart by a whole unit in a step, through whatever lies beyond.
  // Each row's term may part its pair by at most overlapStepLimit in a step (A_ii is
  // the row's own velocity per unit force); shallow overlaps stay as they are.
  ContactProblem& problem = solver->problem;
  for (int i = 0; i < problem.rowCount; ++i) {
    double& force = problem.overlapForce[static_cast<std::size_t>(i)];
    const double response = problem.A[static_cast<std::size_t>(i)][i];
    if (force > 0.0 && response > 0.0 && force * response * timeStep > overlapStepLimit)
      force = overlapStepLimit / (response * timeStep);
  }
}

void World::numberContacts() {
  int k = 0;
  for (ContactPair& pair : contactPairs) {
    pair.row = k;
    pair.first->row = k;
    if (pair.second != nullptr) pair.second->row = k;
    ++k;
  }
  solver->prepare(k);
  // What the solver needs of a pair beyond its couplings: the overlap's force, formed
  // here since the gain is the bodies' constant, and the key that finds the pair again
  // next step.
  ContactProblem& problem = solver->problem;
  for (const ContactPair& pair : contactPairs) {
    problem.overlapForce[static_cast<std::size_t>(pair.row)] = overlapGain * pair.overlap;
    problem.setKey(pair.row, pairKey(pair));
  }
}

void World::distributeForces() {
  solver->addOverlapForces();
  for (std::size_t k = 0; k < contactPairs.size(); ++k) {
    ContactPair& pair = contactPairs[k];
    const double F = solver->f[k];
    pair.force = F;
    pair.first->force = F;
    if (pair.second != nullptr) pair.second->force = F;
  }
}

void World::assembleCouplings() {
  for (ContactPair& pair : contactPairs) {
    pair.first->owner->addCouplings(solver->problem, pair.first);
    if (pair.second != nullptr) pair.second->owner->addCouplings(solver->problem, pair.second);
  }
}

void World::runBehaviours() {
  for (Body* body : bodies) body->behave();
}

}  // namespace pelmora
