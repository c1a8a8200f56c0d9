#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "bodies/body.h"
#include "bodies/constants.h"
#include "bodies/contact.h"
#include "math/vector2.h"
#include "world/simulation.h"
#include "world/step_profile.h"

namespace pelmora {

class Border;
class ContactSolver;
class StateReader;
class StateWriter;

// Two distinct registered bodies, `first` being the one registered earlier.
struct BodyPair {
  Body* first;
  Body* second;
};

// The rigid-body world: owns its bodies and the contact solver, and runs the fixed
// order of work of one step, phase by phase (StepPhase lists them).
class World : public Simulation {
 public:
  World();
  ~World() override;

  World(const World&) = delete;
  World& operator=(const World&) = delete;

  double getTimeStep() const override { return timeStep; }
  // One step: the phases below, in this order, each timed into `profile` while
  // `profiling` is on.
  void step() override;
  void paint(Painter& painter) override;
  bool mouseLeftDown(float x, float y) override;
  void mouseLeftUp(float x, float y) override;

  // The phases of a step, in its order. A step without contacts never touches the
  // solver, unless its solved motion adds a row (solveContacts): from assembleProblem
  // to readTouch the phases then do nothing.
  //
  // Clears the last step's contacts, and sets how far in front of every border this
  // step's pair tests look (wallReach).
  void beginStep();
  // Broad phase: pairs whose boxes overlap on both axes go to the pair tests.
  virtual void detectCollisions();
  // What the creatures see of the bodies, once they are in place for the step; a
  // world without eyes has nothing to do.
  virtual void look() {}
  // Tells whether the step has contacts (hasContacts); if so numbers the pairs (each
  // pair's row), and sizes the solver's problem to them with each row's overlap force
  // and key.
  void numberContacts();
  // The held body's pull, added to its force; nothing when no body is held.
  void applyMouseSpring();
  // Every body's velocity from its step's force (a tree's by its articulated passes).
  void computeVelocities();
  // The rows that a body's own dynamics couples (a tree's contacts and joint limits),
  // entered by the body into the problem.
  void enterTreeRows();
  // The other bodies' couplings, the leeways, the overlap forces' bounds.
  void assembleProblem();
  // The solve, and its forces handed back to the pairs; solved again while a body adds
  // rows that the solved motion would break (addOverrunRows).
  void solveContacts();
  // Every body's velocity changed by its contacts' forces; the step's forces emptied.
  void applyContactForces();
  // Every body's touch readings from its contacts' forces.
  void readTouch();
  virtual void runBehaviours();
  // Every body one step on at its velocity.
  void advance();

  // Hands the body to the world, which owns it from now on.
  void addBody(Body* body);
  template <class T>
  T* add(std::unique_ptr<T> body) {
    T* held = body.release();
    addBody(held);
    return held;
  }
  bool pickBody(float x, float y);
  void releaseBody() { pickedBody = nullptr; }
  // The held point's offset from the held body's position, in world axes.
  Vector2 heldPointOffset() const;
  // The force that the spring puts on the held point in this state; zero when
  // nothing is held.
  Vector2 mouseSpringForce() const;
  // The spring's stiffness for the held point: 5, or less where one explicit step
  // of 5 would carry a very mobile point (a light link held far from its centre)
  // past the mouse and back, further every step.
  double heldSpringStiffness() const;
  // Tells the world the rectangle that its borders enclose. From then on the mouse
  // spring pulls towards the point of that rectangle nearest to the mouse, so that a
  // pointer far outside the picture cannot pull a body through a wall.
  void setEnclosure(const Vector2& min, const Vector2& max);
  // Where the spring pulls: the mouse, brought into the enclosure if there is one.
  Vector2 springTarget() const;
  // How far the spring can carry the held point in one step: the stretch times what
  // one explicit step of the spring's force moves it (at most the whole stretch).
  double heldPointReach() const;
  // Gives each pair made from beyond the contact distance its leeway: its row may
  // close that much within the step, so b gains leeway / timeStep.
  void allowLeeways();
  // Bounds each row's overlap force by what parts its pair overlapStepLimit in a step.
  void limitOverlapForces();
  // The solved forces, overlap forces included, into every pair and both its contacts.
  void distributeForces();
  void assembleCouplings();
  bool addOverrunRows();
  // Insertion sort of xList by the boxes' lower x.
  void sortAxis();
  // The pieces of detectCollisions, in its order (after sortAxis()): every body's
  // own contacts in x order, the sweep that fills overlapPairs, the pair tests.
  void testInternalContacts();
  void findOverlappingPairs();
  void testOverlappingPairs();

  // Everything the world's future depends on: the step count and time, the mouse and
  // the held body, the sweep list's order (which orders the contacts), every body's
  // state and the solver's warm-start memory (and its counts). Not the last step's
  // contacts, which the next step clears before it reads any. Loading throws
  // StateError for a state of another scene; it may have loaded a part by then, so
  // load into a world that can be thrown away first.
  void saveState(StateWriter& out) const;
  void loadState(StateReader& in);
  // Every body, registered or held by one (parts, links), in a fixed order.
  std::vector<Body*> everyBody() const;

  Body* pickedBody = nullptr;  // held by the mouse; not owned
  Vector2 grabPoint;           // in the held body's own frame
  ContactSolver* solver;
  std::vector<Body*> bodies;  // registration order; owned
  ContactList contactPairs;
  double timeStep = worldTimeStep;  // seconds per step, for every stage of it
  double time = 0.0;
  bool hasContacts = false;
  std::vector<Body*> xList;  // the sweep list, kept in last step's order
  std::vector<BodyPair> overlapPairs;  // overlapping on both axes, in registration order
  std::vector<BodyPair> sweptPairs;    // the same pairs as the sweep finds them
  std::vector<int> pairStart;          // per first body: where its pairs start
  bool hasEnclosure = false;
  Vector2 enclosureMin;
  Vector2 enclosureMax;
  // The registered borders, which the bodies must never cross.
  std::vector<Border*> borders;
  // How far beyond the contact distance the borders offer contacts: more than nearly
  // every shape moves towards a wall in a step on its own (motors, drive, pushes: 2 cm
  // at the 99.99th percentile, the fastest finger 4 cm), so that a wall is in the
  // contact problem before a body can reach it. In a step with a body held, twice the
  // held point's reach is added.
  double wallLookahead = 0.03;
  double wallReach = 0.0;  // this step's: contact distance + lookahead (+ held reach)
  // The farthest the mouse spring carries the held point in one step (2.5 units a
  // second of simulated time): a longer pull in one step would swing a held tree's
  // links further than contacts taken at the step's start can follow, and push others
  // through walls.
  double heldStepLimit = 0.05;
  // The farthest one row's overlap term parts its pair in one step.
  double overlapStepLimit = 0.01;
  // How many bodies this step moves: those registered when it began (a body
  // registered during a step waits for the next one).
  std::size_t stepBodies = 0;

  // Off, a step reads no clock. On, each phase adds its time to `profile`. Neither is
  // part of the world's state.
  bool profiling = false;
  StepProfile profile;

 private:
  // Runs one phase of step(), timed from the end of the one before.
  void runPhase(StepPhase phase, void (World::*work)());

  StepProfile::Clock::time_point phaseStart;
};

}  // namespace pelmora
