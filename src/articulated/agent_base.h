#pragma once

#include <string>
#include <vector>

#include "articulated/articulated_body.h"

namespace pelmora {

class Limb;
struct LimbDef;

// The root of an articulated creature: its own parts form its body, and it carries
// limbs of links. Towards the world the whole tree is one registered body: it draws,
// colours, collides and picks its links with its own parts, tests them against each
// other, checks the joint limits and enters its own contacts into the contact problem
// through the responses of the articulated dynamics.
class AgentBase : public ArticulatedBody {
 public:
  explicit AgentBase(std::string name);
  ~AgentBase() override;

  void draw(Painter& painter) override;
  void setOutlineColour(Colour colour) override;
  void setFillColour(Colour colour) override;
  bool collide(Body* other, ContactList* list) override;
  void collideInternally(ContactList* list) override;
  void clearContacts() override;
  void addCouplings(ContactProblem& problem, Contact* contact) override;
  bool pick(const Vector2& worldPoint, Vector2& localPoint, Body*& hit) override;
  double outlineDistance(const Vector2& p) const override;
  void visitShapes(const std::function<void(const Body&)>& visit) const override;
  void saveState(StateWriter& out) const override;
  void loadState(StateReader& in) override;
  void listBodies(std::vector<Body*>& out) override;

  // A new limb named "<agent>: limb <n>", n counting from 1.
  Limb* createLimb();
  Limb* addLimb(double distance, double angle);
  // The limb and its links, hung on the root; placeLinks() then poses them.
  Limb* addLimb(const LimbDef& def);

  std::vector<Limb*> limbs;  // owned, in creation order
};

}  // namespace pelmora
