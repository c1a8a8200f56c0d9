/*
 * Makes a root body and its limbs behave as one body. Calls go to the root's own parts through the
 * base classes, then to the links, limbs in creation order and links in chain order; saved states
 * depend on that order, and so does which overlapping shape is picked. The root's contacts enter
 * the contact problem through responses that the velocity solve must have filled beforehand. Limbs
 * are built either empty or from a definition, which can be mirrored.
 */
#include "articulated/agent_base.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "articulated/limb.h"
#include "bytes/state_stream.h"
#include "articulated/link.h"
#include "dynamics/contact_problem.h"

namespace pelmora {

AgentBase::AgentBase(std::string name_) : ArticulatedBody(std::move(name_)) {
  constraintCount = 0;
}

AgentBase::~AgentBase() {
  // Taken by reference, so that the list's own entry is cleared and holds no dangling pointer
  // while the later limbs are deleted.
  for (Limb*& limb : limbs) {
    delete limb;
    limb = nullptr;
  }
  limbs.clear();
}

// Each limb's links are preceded by their count, which loadState() checks; the number of limbs is
// not written.
void AgentBase::saveState(StateWriter& out) const {
  ArticulatedBody::saveState(out);
  for (const Limb* limb : limbs) {
    out.u32(static_cast<std::uint32_t>(limb->links.size()));
    for (const Link* link : limb->links) link->saveState(out);
  }
}

// Restores into limbs and links that already exist and creates none, so the agent must first be
// built with the same structure. A mismatch throws after the root and any earlier limbs have been
// overwritten.
void AgentBase::loadState(StateReader& in) {
  ArticulatedBody::loadState(in);
  for (Limb* limb : limbs) {
    const std::size_t n = in.count(limb->links.size(), "links");
    if (n != limb->links.size())
      throw StateError("the state does not fit this object (" + std::to_string(n) + " links in a limb, not " +
                       std::to_string(limb->links.size()) + ")");
    for (Link* link : limb->links) link->loadState(in);
  }
}

void AgentBase::listBodies(std::vector<Body*>& out) {
  ArticulatedBody::listBodies(out);
  for (Limb* limb : limbs)
    for (Link* link : limb->links) link->listBodies(out);
}

void AgentBase::draw(Painter& painter) {
  CompoundBody::draw(painter);
  for (Limb* limb : limbs) limb->draw(painter);
}

void AgentBase::setOutlineColour(Colour colour) {
  CompoundBody::setOutlineColour(colour);
  for (Limb* limb : limbs) limb->setOutlineColour(colour);
}

void AgentBase::setFillColour(Colour colour) {
  CompoundBody::setFillColour(colour);
  for (Limb* limb : limbs) limb->setFillColour(colour);
}

bool AgentBase::collide(Body* other, ContactList* list) {
  // The result is gathered rather than returned at the first touch, because every later link may
  // still have contacts to add to the list.
  bool touched = CompoundBody::collide(other, list);
  for (Limb* limb : limbs)
    for (Link* link : limb->links)
      if (!boxesApart(*link, *other) && link->collide(other, list)) touched = true;
  return touched;
}

void AgentBase::collideInternally(ContactList* list) {
  // Each pair is met once: a link is tested against later limbs and later links of its own limb
  // only. Two unbranched limbs of three links give nine pairs across the limbs and, with parent
  // and child left out, one within each.
  for (std::size_t l = 0; l < limbs.size(); ++l) {
    const std::vector<Link*>& chain = limbs[l]->links;
    for (std::size_t k = 0; k < chain.size(); ++k) {
      Link* q = chain[k];
      // A link hinged on the root sits against the root's body by construction.
      // Pairs whose boxes lie apart cannot touch (boxesApart): skip their tests.
      if (q->parentLink != nullptr) CompoundBody::collide(q, list);  // parts test their own boxes
      // Outside the box tests, since a joint can pass its limit without any shapes being near each
      // other.
      q->checkJointLimit(list);
      for (std::size_t m = l + 1; m < limbs.size(); ++m)
        for (Link* s : limbs[m]->links)
          if (!boxesApart(*s, *q)) s->collide(q, list);
      // A link touches its own child at their joint by construction.
      for (std::size_t r = k + 1; r < chain.size(); ++r)
        if (chain[r]->parentLink != q && !boxesApart(*q, *chain[r])) q->collide(chain[r], list);
    }
  }
}

// Links hold contact lists of their own, which the backward pass reads; clearing only the root's
// would fold old contacts into the next solve.
void AgentBase::clearContacts() {
  Body::clearContacts();
  for (Limb* limb : limbs)
    for (Link* link : limb->links) link->clearContacts();
}

// Enters a contact on the root's own parts. Each response is the root's velocity change per unit
// force of row p; taken at the contact point and projected on the normal, it gives the coupling of
// row i with row p. Links' contacts go in through enterLinkTerms().
void AgentBase::addCouplings(ContactProblem& problem, Contact* contact) {
  const int i = contact->row;
  const Vector2 r = contact->point;
  const Vector2& n = contact->normal;
  const double c = angleCos();
  const double s = angleSin();
  // The root's motion per unit force of every row comes from the whole tree.
  for (const ConstraintRecord& p : responses) {
    // The response's linear part is in the root's frame and must be turned into world axes before
    // it meets the normal: at a quarter turn, c = 0 and s = 1, (1, 0) becomes (0, 1).
    const Vector2 dv = Vector2(c * p.vector.x - s * p.vector.y, s * p.vector.x + c * p.vector.y) +
                       perp(r) * p.vector.n;
    problem.couple(i, p.row, contact->sign * dot(dv, n));
  }
  // The velocity is in world axes already and needs no turn. The term is added, not assigned, so
  // that whatever else has been entered in this row stands.
  const Vector2 vp = velocity + perp(r) * angularVelocity;
  problem.b[i] += contact->sign * dot(vp, n);
}

double AgentBase::outlineDistance(const Vector2& p) const {
  double nearest = CompoundBody::outlineDistance(p);
  for (const Limb* limb : limbs)
    for (const Link* link : limb->links) nearest = std::min(nearest, link->outlineDistance(p));
  return nearest;
}

void AgentBase::visitShapes(const std::function<void(const Body&)>& visit) const {
  CompoundBody::visitShapes(visit);
  for (const Limb* limb : limbs)
    for (const Link* link : limb->links) link->visitShapes(visit);
}

// The root's parts come first, then the links in order, and the first hit wins where shapes
// overlap.
bool AgentBase::pick(const Vector2& worldPoint, Vector2& localPoint, Body*& hit) {
  if (CompoundBody::pick(worldPoint, localPoint, hit)) return true;
  for (Limb* limb : limbs)
    for (Link* link : limb->links)
      if (link->pick(worldPoint, localPoint, hit)) return true;
  return false;
}

Limb* AgentBase::createLimb() {
  Limb* limb = new Limb();
  limbs.push_back(limb);
  // Named after it has joined the list, so that the size is its number, counted from 1.
  limb->name = name + ": limb " + std::to_string(limbs.size());
  return limb;
}

Limb* AgentBase::addLimb(double distance, double angle_) {
  Limb* limb = createLimb();
  limb->setAttachment(distance, angle_);
  return limb;
}

Limb* AgentBase::addLimb(const LimbDef& def) {
  // The attachment angle is used as given even for a mirrored limb; only link angles and joint
  // limits are flipped below.
  Limb* limb = addLimb(def.distance, def.angle);
  limb->mirrored = def.mirrored;
  const double s = def.mirrored ? -1.0 : 1.0;
  for (std::size_t k = 0; k < def.links.size(); ++k) {
    const LinkDef& d = def.links[k];
    // A copy, because the definition is const and the link's name has to be written into whichever
    // shape it holds.
    ShapeDef shape = d.shape;
    std::visit([&](auto& named) { named.name = d.name; }, shape);
    // For the first link, previousLink gives −1, and a negative index hangs the link on the root.
    // Any other parent must come earlier in the definition, as only links already made can be
    // looked up.
    const int parent = d.parent == LinkDef::previousLink ? static_cast<int>(k) - 1 : d.parent;
    Link* parentLink = parent >= 0 ? limb->links[static_cast<std::size_t>(parent)] : nullptr;
    Link* link = limb->addLink(d.length, s * d.angle, makeShape(shape).release(), d.offset, 0.0, 0.0, parentLink, true);
    link->gain = d.gain;
    // Mirroring negates the limits and swaps them, which keeps the lower one first: −0.5 and 2
    // become −2 and 0.5.
    link->minAngle = s > 0.0 ? d.minAngle : -d.maxAngle;
    link->maxAngle = s > 0.0 ? d.maxAngle : -d.minAngle;
  }
  return limb;
}

}  // namespace pelmora
