#include "world/world.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

#include "bodies/border.h"
#include "bodies/constants.h"
#include "bytes/state_stream.h"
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

void World::runPhase(StepPhase phase, void (World::*work)()) {
  (this->*work)();
  if (!profiling) return;
  // One clock read a phase: each phase's time runs from the end of the one before.
  const StepProfile::Clock::time_point now = StepProfile::Clock::now();
  profile.add(phase, now - phaseStart);
  phaseStart = now;
}

void World::step() {
  time += timeStep;
  stepCount += 1;
  if (profiling) phaseStart = StepProfile::Clock::now();
  runPhase(StepPhase::BeginStep, &World::beginStep);
  runPhase(StepPhase::DetectCollisions, &World::detectCollisions);
  runPhase(StepPhase::Look, &World::look);
  runPhase(StepPhase::NumberContacts, &World::numberContacts);
  runPhase(StepPhase::ApplyMouseSpring, &World::applyMouseSpring);
  runPhase(StepPhase::ComputeVelocities, &World::computeVelocities);
  runPhase(StepPhase::EnterTreeRows, &World::enterTreeRows);
  runPhase(StepPhase::AssembleProblem, &World::assembleProblem);
  runPhase(StepPhase::SolveContacts, &World::solveContacts);
  runPhase(StepPhase::ApplyContactForces, &World::applyContactForces);
  runPhase(StepPhase::ReadTouch, &World::readTouch);
  runPhase(StepPhase::RunBehaviours, &World::runBehaviours);
  runPhase(StepPhase::Advance, &World::advance);
}

void World::computeVelocities() {
  solver->problem.timeStep = timeStep;
  for (std::size_t i = 0; i < stepBodies; ++i) bodies[i]->computeVelocity(solver->problem);
}

void World::enterTreeRows() {
  for (std::size_t i = 0; i < stepBodies; ++i) bodies[i]->enterTreeRows(solver->problem);
}

void World::assembleProblem() {
  if (!hasContacts) return;
  assembleCouplings();
  allowLeeways();
  limitOverlapForces();
}

void World::solveContacts() {
  if (hasContacts) {
    solver->solve();
    distributeForces();
  }
  // A row kept out of the problem while far off (a joint far from its limits) that
  // the solved motion would break after all is added, and the step solved again with
  // it. Every round adds a row that was not there, so the rounds are few.
  while (addOverrunRows()) {
    numberContacts();
    computeVelocities();
    enterTreeRows();
    assembleProblem();
    solver->solve();
    distributeForces();
  }
}

bool World::addOverrunRows() {
  bool added = false;
  for (std::size_t i = 0; i < stepBodies; ++i)
    if (bodies[i]->addOverrunRows(contactPairs, timeStep)) added = true;
  return added;
}

void World::applyContactForces() {
  for (std::size_t i = 0; i < stepBodies; ++i) bodies[i]->clearForces();
  if (!hasContacts) return;
  for (std::size_t i = 0; i < stepBodies; ++i) bodies[i]->applyContactForces(contactPairs);
}

void World::readTouch() {
  // Without contacts every reading stays as beginStep left it, zero.
  if (!hasContacts) return;
  for (std::size_t i = 0; i < stepBodies; ++i) bodies[i]->senseTouch();
}

void World::advance() {
  for (std::size_t i = 0; i < stepBodies; ++i) bodies[i]->advance(timeStep);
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
  if (pickedBody == nullptr) return;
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
  stepBodies = bodies.size();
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
  hasContacts = !contactPairs.empty();
  if (!hasContacts) return;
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

std::vector<Body*> World::everyBody() const {
  std::vector<Body*> out;
  for (Body* body : bodies) body->listBodies(out);
  return out;
}

namespace {

constexpr std::uint32_t noBody = 0xffffffffu;

[[noreturn]] void misfit(const std::string& what) {
  throw StateError("the state does not fit this object (" + what + ")");
}

}  // namespace

void World::saveState(StateWriter& out) const {
  const std::vector<Body*> every = everyBody();
  std::unordered_map<const void*, std::uint32_t> number;
  for (std::size_t i = 0; i < every.size(); ++i) number.emplace(every[i], static_cast<std::uint32_t>(i));
  const auto numberOf = [&](const void* body) {
    if (body == nullptr) return noBody;
    const auto found = number.find(body);
    if (found == number.end()) throw std::logic_error("a warm-start key names a body that the world does not hold");
    return found->second;
  };

  out.u32(stepCount);
  out.real(time);
  out.real32(mouseX);
  out.real32(mouseY);
  out.u32(numberOf(pickedBody));
  out.real(grabPoint.x);
  out.real(grabPoint.y);
  out.real(wallReach);
  out.u32(static_cast<std::uint32_t>(xList.size()));
  for (const Body* body : xList) out.u32(static_cast<std::uint32_t>(body->registrationIndex));

  out.u32(static_cast<std::uint32_t>(bodies.size()));
  out.u32(static_cast<std::uint32_t>(every.size()));
  for (const Body* body : bodies) body->saveState(out);

  for (std::uint64_t count : {solver->solveCount, solver->fallbackCount, solver->cancellingForcesRemoved,
                              solver->warmGroups, solver->warmRestraints, solver->sweptGroups})
    out.u64(count);
  out.boolean(solver->usedFallback);
  // Numbered by body and sorted, so that equal worlds save equal bytes wherever their
  // bodies lie in memory (the table's order follows the addresses).
  using Numbered = std::tuple<std::uint32_t, std::uint32_t, std::int64_t, bool, bool, double>;
  std::vector<Numbered> warm;
  for (const ContactSolver::WarmPair& pair : solver->warmMemory())
    warm.emplace_back(numberOf(pair.key.first), numberOf(pair.key.second), pair.key.detail, pair.pushing,
                      pair.restraintPushing, pair.force);
  std::sort(warm.begin(), warm.end());
  out.boolean(solver->warmMemoryPushes());
  out.u32(static_cast<std::uint32_t>(warm.size()));
  for (const auto& [first, second, detail, pushing, restraintPushing, force] : warm) {
    out.u32(first);
    out.u32(second);
    out.u64(static_cast<std::uint64_t>(detail));
    out.boolean(pushing);
    out.boolean(restraintPushing);
    out.real(force);
  }
}

void World::loadState(StateReader& in) {
  const std::vector<Body*> every = everyBody();
  const auto bodyAt = [&](std::uint32_t k) -> Body* {
    if (k == noBody) return nullptr;
    if (k >= every.size()) misfit("body " + std::to_string(k) + " of " + std::to_string(every.size()));
    return every[k];
  };

  stepCount = in.u32();
  time = in.real();
  mouseX = in.real32();
  mouseY = in.real32();
  Body* held = bodyAt(in.u32());
  grabPoint.x = in.real();
  grabPoint.y = in.real();
  wallReach = in.real();
  const std::size_t listed = in.count(bodies.size(), "bodies in the sweep");
  if (listed != bodies.size()) misfit(std::to_string(listed) + " bodies in the sweep, not " + std::to_string(bodies.size()));
  std::vector<Body*> order;
  std::vector<char> seen(bodies.size(), 0);
  for (std::size_t i = 0; i < listed; ++i) {
    const std::uint32_t k = in.u32();
    if (k >= bodies.size() || seen[k]) misfit("the sweep lists a body twice or one that is not there");
    seen[k] = 1;
    order.push_back(bodies[k]);
  }
  const std::uint32_t registered = in.u32();
  const std::uint32_t all = in.u32();
  if (registered != bodies.size() || all != every.size()) {
    misfit(std::to_string(registered) + " bodies holding " + std::to_string(all) + ", not " +
           std::to_string(bodies.size()) + " holding " + std::to_string(every.size()));
  }
  for (Body* body : bodies) body->loadState(in);

  std::uint64_t counts[6];
  for (std::uint64_t& count : counts) count = in.u64();
  const bool usedFallback = in.boolean();
  const bool anyPushed = in.boolean();
  const std::size_t n = in.count(in.remaining() / 26, "warm-start pairs");
  std::vector<ContactSolver::WarmPair> warm(n);
  std::tuple<std::uint32_t, std::uint32_t, std::int64_t> last{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t first = in.u32();
    const std::uint32_t second = in.u32();
    const auto detail = static_cast<std::int64_t>(in.u64());
    // As saved: sorted, each key once.
    const auto key = std::make_tuple(first, second, detail);
    if (i > 0 && !(last < key)) misfit("the warm-start pairs are out of order");
    last = key;
    ContactSolver::WarmPair& pair = warm[i];
    pair.key.first = bodyAt(first);
    pair.key.second = bodyAt(second);
    pair.key.detail = detail;
    pair.pushing = in.boolean();
    pair.restraintPushing = in.boolean();
    pair.force = in.real();
    // A force the solver starts from: finite and not negative, or the state is not one
    // that a world saved.
    if (!(pair.force >= 0.0) || !std::isfinite(pair.force)) misfit("a warm-start force is negative or not finite");
  }

  pickedBody = held;
  xList = std::move(order);
  solver->solveCount = counts[0];
  solver->fallbackCount = counts[1];
  solver->cancellingForcesRemoved = counts[2];
  solver->warmGroups = counts[3];
  solver->warmRestraints = counts[4];
  solver->sweptGroups = counts[5];
  solver->usedFallback = usedFallback;
  solver->restoreWarmMemory(warm, anyPushed);
}

void World::runBehaviours() {
  for (Body* body : bodies) body->behave();
}

}  // namespace pelmora
