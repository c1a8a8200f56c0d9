/*
 * Writes the calls a body receives into a log it does not own, which several bodies can share to
 * show how their calls interleave. Some overrides only log; the others log first and then run
 * Body's own version, so an entry precedes whatever that version does. The log has to outlive its
 * bodies, because destruction is logged too.
 */
#pragma once

#include <string>
#include <vector>

#include "bodies/body.h"

namespace pelmora::testing {

// A body that logs "<name>.<operation>" for each per-step call it receives. With
// `touches` set, its pair test makes a contact pair with every body it meets.
class SpyBody : public Body {
 public:
  SpyBody(std::string name_, std::vector<std::string>* log_, double x = 0.0, double y = 0.0,
          double halfSize = 0.1)
      : Body(std::move(name_), 0, 0.5, Colour::black, Colour::none), log(log_) {
    position = {x, y};
    computeMass(1.0);
    computeInertia();
    // The box is centred on the given place: x = 1 with the default halfSize spans 0.9 to 1.1.
    boundsMin = {x - halfSize, y - halfSize};
    boundsMax = {x + halfSize, y + halfSize};
  }
  ~SpyBody() override { record("destroyed"); }

  void draw(Painter&) override { record("draw"); }
  bool collide(Body* other, ContactList* list) override {
    // Logged before `touches` is looked at, so pairs that make no contact show up too, as in
    // "a.collide:b".
    record("collide:" + other->name);
    if (!touches) return false;
    const Vector2 n(1.0, 0.0);
    // One contact for each body, with opposite signs and offsets but the same normal, wherever the
    // two bodies are.
    Contact* mine = new Contact(this, +1, Vector2(-0.1, 0.0), n, -1);
    Contact* theirs = new Contact(other, -1, Vector2(0.1, 0.0), n, -1);
    appendPair(list, mine, theirs, 0.0);
    return true;
  }
  void computeVelocity(ContactProblem& problem) override {
    record("computeVelocity");
    Body::computeVelocity(problem);
  }
  void enterTreeRows(ContactProblem& problem) override {
    record("enterTreeRows");
    Body::enterTreeRows(problem);
  }
  void applyContactForces(ContactList& list) override {
    record("applyContactForces");
    Body::applyContactForces(list);
  }
  void senseTouch() override {
    record("senseTouch");
    Body::senseTouch();
  }
  void behave() override { record("behave"); }
  void advance(const double& dt) override {
    record("advance");
    Body::advance(dt);
  }
  void clearContacts() override {
    record("clearContacts");
    Body::clearContacts();
  }
  void collideInternally(ContactList*) override { record("collideInternally"); }
  void addCouplings(ContactProblem& problem, Contact* c) override {
    record("addCouplings");
    Body::addCouplings(problem, c);
  }

  void record(const std::string& what) {
    // A null log turns recording off.
    if (log != nullptr) log->push_back(name + "." + what);
  }

  std::vector<std::string>* log;
  bool touches = false;
};

}  // namespace pelmora::testing
