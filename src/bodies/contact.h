#pragma once

#include <cstddef>
#include <vector>

#include "dynamics/contact_problem.h"
#include "math/vector2.h"

namespace pelmora {

class Body;

enum class ContactKind : int { Point = 0, Segment = 1, JointLimit = 2 };

// One body's side of a touch, alive for one step. A Point or Segment contact
// registers itself with its owner (the touched body, or that body's parent), which
// deletes it at the start of the next step.
class Contact {
 public:
  // Point contact.
  Contact(Body* body, int sign, const Vector2& point, const Vector2& normal, int sensorIndex);
  // Segment contact: a capsule side lying along the other body, touching sensors
  // sensorIndex … sensorIndexEnd.
  Contact(Body* body, int sign, const Vector2& point, const Vector2& normal, int sensorIndex,
          int sensorIndexEnd);
  // Joint-limit contact: kept by the link that made it, in no body's list.
  Contact(Body* link, int sign);

  Contact(const Contact&) = delete;
  Contact& operator=(const Contact&) = delete;

  // Contacts live for one step and every step makes a few dozen: their storage is
  // recycled through a free list of the thread, so a warmed-up step does not go to
  // the heap for them.
  static void* operator new(std::size_t size);
  static void operator delete(void* memory, std::size_t size) noexcept;

  int sign;              // +1 or −1: the force on `body` is sign · force · normal
  ContactKind kind;
  Vector2 point;         // offset in world axes from the owner's position
  Vector2 normal;        // unit normal of the pair, pointing from the second body to the first
  double leverArm = 0.0; // point × normal
  // normal / mass and leverArm / inertia of the owner: how a unit force of the pair
  // moves and turns it. Made once here rather than once per pair of its contacts.
  Vector2 normalPerMass;
  double leverArmPerInertia = 0.0;
  int sensorIndex;       // −1 for none
  int sensorIndexEnd;    // end of a Segment contact's sensor run
  Body* owner = nullptr; // holds the record and enters it into the contact problem
  Body* body;            // the touched body
  double force = 0.0;    // solved force of the pair
  int row = 0;           // solver row of the pair

 private:
  void registerWithOwner();
};

// The two contacts of one touch; one solver row.
struct ContactPair {
  Contact* first = nullptr;   // sign +1
  Contact* second = nullptr;  // sign −1; null for a one-sided pair (a joint limit)
  double force = 0.0;         // final force, written after solving
  double overlap = 0.0;       // penetration measure of the pair test
  int row = 0;                // index in the contact list, set by the world's numbering
  // How far the pair may still close within the step: the gap beyond the contact
  // distance of a pair made from further away (a wall offered early, so that a body
  // fast enough to cross the gap in one step is stopped at it rather than inside).
  double leeway = 0.0;
};

using ContactList = std::vector<ContactPair>;

// What identifies the pair from one step to the next, for the solver's warm start: its
// contacts' bodies, kind, sign and sensors. The pair must have its first contact.
PairKey pairKey(const ContactPair& pair);

// Appends {first, second, force 0, overlap, row 0, leeway} to the list.
inline void appendPair(ContactList* list, Contact* first, Contact* second, double overlap, double leeway = 0.0) {
  list->push_back(ContactPair{first, second, 0.0, overlap, 0, leeway});
}

}  // namespace pelmora
