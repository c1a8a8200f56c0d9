// Articulated-body method (Featherstone) at the velocity level.
//
// With first-order dynamics every node obeys H·v = f + (what its joint passes),
// velocities taking the place of accelerations and no bias terms. For a link C hung
// on P, with joint axis S = (1, 0, 0) in C's frame and v_C = X·v_P + S·q̇ (X carries
// P's velocity to C's origin and frame), the joint passes only the motor torque τ
// along S:
//   Sᵀ·(H_C·v_C − p_C) = τ   ⇒   q̇ = (τ + p_C.n − U·X·v_P) / D,
// with U = Sᵀ·H_C the first row of H_C and D = U.n. Substituting q̇, the force that C
// exerts on P becomes −Xᵀ·(H_C − Uᵀ·U/D)·X·v_P + Xᵀ·(p_C − Uᵀ·(τ + p_C.n)/D): P's
// articulated inertia gains Xᵀ·(H_C − Uᵀ·U/D)·X and its articulated force gains
// Xᵀ·(p_C − Uᵀ·(τ + p_C.n)/D). The reduced matrix has a zero first row and column,
// so only its 2×2 linear block is turned by q and carried along the lever to P's
// origin. At the root H·V = p is a 3×3 solve; then q̇ follows outwards link by link.
//
// A constraint row is folded the same way as a unit test force (no motor: u = its own
// torque), which gives its response at the root, and then outwards the response of
// every joint rate; a joint limit is a unit torque pair across its joint (v = 0, u =
// its sign).
#include "articulated/articulated_agent.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/constants.h"
#include "dynamics/contact_problem.h"

namespace pelmora {

namespace {

// A joint whose subtree has no (or a non-finite) rotational inertia about it cannot
// be given a rate of its own; it is locked for the step and its subtree rides on the
// parent rigidly.
bool usablePivot(double d) { return std::isfinite(d) && d > 0.0; }

// R(a)·v with c = cos a, s = sin a.
Vector2 rotate(double c, double s, double x, double y) { return {c * x - s * y, s * x + c * y}; }

// What a link's responses follow from, besides its parent's: the attachment's turn
// (the root's responses only), the joint's, the arm from the parent's reference point,
// and the joint's row of the folded inertia.
struct ResponseFrame {
  double ca, sa;  // attachment angle
  double c, s;    // joint angle
  double e;       // distance from the parent's reference point to the joint
  double d0, h01, h02;
  double inverseD0;
  const double* torque;  // per row: the link's own test-force torque
};

// The link's response records from its parent's, row by row; returns the sum of
// every value times 0 (NaN unless all are finite). Whether the parent is the root and
// whether the joint can turn hold for the whole link: as template parameters they
// cost the loop no test per row.
template <bool OnRoot, bool Free>
double respondToRows(const ConstraintRecord* parents, ConstraintRecord* records, int n, const ResponseFrame& f) {
  double probe = 0.0;
  for (int i = 0; i < n; ++i) {
    const ConstraintRecord& parent = parents[i];
    ConstraintRecord& record = records[i];
    const int row = parent.row;
    record.row = row;
    const double m = parent.vector.n;
    Vector2 p(parent.vector.x, parent.vector.y);
    if constexpr (OnRoot) p = rotate(f.ca, -f.sa, p.x, p.y);
    const Vector2 r = rotate(f.c, -f.s, p.x, p.y + f.e * m);
    double delta = 0.0;
    if constexpr (Free) {
      const double sum = f.d0 * m + f.h01 * r.x + f.h02 * r.y;
      delta = (f.torque[row] - sum) * f.inverseD0;
    }
    record.vector = Vector3(m + delta, r.x, r.y);
    record.jointRate = delta;
    // x·0 is 0 for finite x, NaN otherwise: see motionIsFinite.
    probe += (record.vector.n * 0.0 + record.vector.x * 0.0) + (record.vector.y * 0.0 + record.jointRate * 0.0);
  }
  return probe;
}

void mergeTestForce(std::vector<ConstraintRecord>& list, int row, const Vector3& v) {
  for (ConstraintRecord& record : list) {
    if (record.row == row) {
      record.vector += v;
      return;
    }
  }
  list.push_back(ConstraintRecord{v, 0.0, row});
}

// Carries a spatial force of the child into its parent's frame, about the parent's
// origin, after the joint has taken its share u along its axis.
Vector3 foldVector(const Link& child, const Vector3& v, double u, const Limb& limb) {
  const Matrix3& h = child.articulatedInertia;
  Vector3 w = v;
  if (usablePivot(h(0, 0))) {
    const double k = u / h(0, 0);
    w = Vector3(v.n - u, v.x - k * h(0, 1), v.y - k * h(0, 2));
  }
  const double c = child.jointCos;
  const double s = child.jointSin;
  const double x1 = c * w.x - s * w.y;
  const double y1 = s * w.x + c * w.y;
  if (child.parentLink != nullptr) {
    const double length = child.parentLink->length;
    return {w.n + length * y1, x1, y1};
  }
  const double d = limb.distance;
  const double ca = limb.attachCos;
  const double sa = limb.attachSin;
  return {w.n + d * y1, ca * x1 - sa * y1, sa * x1 + ca * y1};
}

// Adds the child's articulated inertia, less what its joint absorbs, to the upper
// triangle of the parent's.
void foldInertia(const Link& child, Matrix3& parentInertia, const Limb& limb) {
  const Matrix3& h = child.articulatedInertia;
  const double d0 = h(0, 0);
  double b11 = h(1, 1);
  double b12 = h(1, 2);
  double b22 = h(2, 2);
  if (usablePivot(d0)) {
    b11 = h(1, 1) - h(0, 1) * h(0, 1) / d0;
    b12 = h(1, 2) - h(0, 1) * h(0, 2) / d0;
    b22 = h(2, 2) - h(0, 2) * h(0, 2) / d0;
  }
  const double cc = child.jointCosSquared;
  const double ss = child.jointSinSquared;
  const double cs = child.jointSinCos;
  const double z = cc * b11 - 2.0 * cs * b12 + ss * b22;
  const double y = cs * (b11 - b22) + (cc - ss) * b12;
  const double x = ss * b11 + 2.0 * cs * b12 + cc * b22;
  Matrix3& a = parentInertia;
  if (child.parentLink != nullptr) {
    const double length = child.parentLink->length;
    a(0, 0) += length * length * x;
    a(0, 1) += length * y;
    a(0, 2) += length * x;
    a(1, 1) += z;
    a(1, 2) += y;
    a(2, 2) += x;
    return;
  }
  const double d = limb.distance;
  const double ca = limb.attachCos;
  const double sa = limb.attachSin;
  const double caca = limb.attachCosSquared;
  const double sasa = limb.attachSinSquared;
  const double casa = limb.attachSinCos;
  const double z2 = caca * z - 2.0 * casa * y + sasa * x;
  const double y2 = casa * (z - x) + (caca - sasa) * y;
  const double x2 = sasa * z + 2.0 * casa * y + caca * x;
  a(0, 0) += d * d * x;
  a(0, 1) += d * (ca * y - sa * x);
  a(0, 2) += d * (ca * x + sa * y);
  a(1, 1) += z2;
  a(1, 2) += y2;
  a(2, 2) += x2;
}

// Unit force of a contact on a node, in the node's frame about its origin.
Vector3 contactTestForce(const Contact& contact, double c, double s) {
  const Vector2 n = rotate(c, -s, contact.normal.x, contact.normal.y);
  return Vector3(contact.leverArm, n.x, n.y) * contact.sign;
}

}  // namespace

ArticulatedAgent::ArticulatedAgent(std::string name_) : AgentBase(std::move(name_)) {}

void ArticulatedAgent::behave() { externalForce = Vector3(); }

void ArticulatedAgent::foldLink(Link& child, ArticulatedBody& parent_, const Limb& limb) {
  foldInertia(child, parent_.articulatedInertia, limb);
  parent_.articulatedForce +=
      foldVector(child, child.articulatedForce, child.motorTorque + child.articulatedForce.n, limb);
  for (const ConstraintRecord& record : child.testForces)
    mergeTestForce(parent_.testForces, record.row,
                   foldVector(child, record.vector, record.vector.n, limb));
  if (child.jointLimit != nullptr) {
    const Vector3 torquePair =
        foldVector(child, Vector3(), static_cast<double>(child.jointLimit->sign), limb);
    parent_.testForces.push_back(ConstraintRecord{torquePair, 0.0, child.jointLimit->row});
  }
}

void ArticulatedAgent::backwardPass() {
  articulatedInertia = rigidInertia;
  {
    // The step's force stays where it is until clearForces: a second solve of the
    // step folds it again.
    const Vector2 f = rotate(angleCos(), -angleSin(), force.x, force.y);
    articulatedForce = externalForce;
    articulatedForce += Vector3(torque, f.x, f.y);
  }
  clearTestForces();

  for (Limb* limb : limbs) {
    std::vector<Link*>& chain = limb->links;
    // Children were created after their parents, so backwards visits them first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Link& p = **it;
      const double c = p.angleCos();
      const double s = p.angleSin();
      const Vector2 f = rotate(c, -s, p.force.x, p.force.y);
      p.externalForce = Vector3(p.torque, f.x, f.y);
      p.articulatedForce = p.externalForce;
      p.clearTestForces();
      p.articulatedInertia = p.rigidInertia;
      for (Link* child : p.childLinks) foldLink(*child, p, *limb);
      for (const Contact* contact : p.contacts)
        mergeTestForce(p.testForces, contact->row, contactTestForce(*contact, c, s));
    }
    for (Link* link : chain)
      if (link->parentLink == nullptr) foldLink(*link, *this, *limb);
  }

  Matrix3& h = articulatedInertia;
  h(1, 0) = h(0, 1);
  h(2, 0) = h(0, 2);
  h(2, 1) = h(1, 2);
}

void ArticulatedAgent::solveRootVelocity(double det) {
  Vector3 v;
  // A root whose folded inertia cannot be inverted is held for the step.
  if (std::isfinite(det) && det > 0.0) solveCramer(articulatedInertia, det, articulatedForce, v);
  spatialVelocity = v;
  angularVelocity = v.n;
  localVelocity = {v.x, v.y};
  velocity = rotate(angleCos(), angleSin(), v.x, v.y);
}

void ArticulatedAgent::forwardPass(Link& link, const Limb& limb) {
  const int n = constraintCount;
  link.responses.resize(static_cast<std::size_t>(n));
  link.constraintCount = n;

  // The parent's responses, in this link's attach frame: the root's are turned by the
  // attachment angle, a parent link's are already in it.
  Vector2 v;
  double omega;
  double e;
  const bool onRoot = link.parentLink == nullptr;
  const double ca = limb.attachCos;
  const double sa = limb.attachSin;
  const std::vector<ConstraintRecord>& parentResponses = onRoot ? responses : link.parentLink->responses;
  if (onRoot) {
    v = rotate(ca, -sa, localVelocity.x, localVelocity.y);
    omega = angularVelocity;
    e = limb.distance;
  } else {
    const Link& p = *link.parentLink;
    v = p.localVelocity;
    omega = p.angularVelocity;
    e = p.length;
  }

  const Matrix3& h = link.articulatedInertia;
  const double d0 = h(0, 0);
  const bool free = usablePivot(d0);
  const double c = link.jointCos;
  const double s = link.jointSin;
  const Vector2 local = rotate(c, -s, v.x, v.y + e * omega);
  const double omegaLink =
      free ? (link.motorTorque + link.articulatedForce.n - h(0, 1) * local.x - h(0, 2) * local.y) / d0
           : omega;
  link.angularVelocity = omegaLink;
  link.jointRate = omegaLink - omega;
  link.localVelocity = local;
  link.velocity = rotate(link.angleCos(), link.angleSin(), local.x, local.y);

  // u per row: the torque components of this link's test forces of that row, summed in
  // list order (a joint limit may share a row with a merged record).
  for (const ConstraintRecord& test : link.testForces)
    rowTorque[static_cast<std::size_t>(test.row)] += test.vector.n;
  // Every row's joint rate is divided by d0: one division for the link, and a
  // multiplication per row.
  const ResponseFrame frame{ca, sa, c, s, e, d0, h(0, 1), h(0, 2), free ? 1.0 / d0 : 0.0, rowTorque.data()};
  const ConstraintRecord* parents = parentResponses.data();
  ConstraintRecord* records = link.responses.data();
  double probe;
  if (onRoot) probe = free ? respondToRows<true, true>(parents, records, n, frame)
                           : respondToRows<true, false>(parents, records, n, frame);
  else probe = free ? respondToRows<false, true>(parents, records, n, frame)
                    : respondToRows<false, false>(parents, records, n, frame);
  // A force on the link's own limit row also turns the joint directly. The records
  // are in row order, every row once.
  if (const Contact* limit = link.jointLimit; limit != nullptr && free) {
    const int limitRow = limit->row;
    const double kick = limit->sign / d0;
    ConstraintRecord* end = records + n;
    ConstraintRecord* record =
        std::lower_bound(records, end, limitRow, [](const ConstraintRecord& r, int row) { return r.row < row; });
    if (record != end && record->row == limitRow) {
      record->vector.n += kick;
      record->jointRate += kick;
      probe += (record->vector.n * 0.0 + record->jointRate * 0.0);
    }
  }
  motionProbe += probe;
  for (const ConstraintRecord& test : link.testForces) rowTorque[static_cast<std::size_t>(test.row)] = 0.0;
}

void ArticulatedAgent::enterLinkTerms(ContactProblem& problem, Link& link) {
  if (const Contact* limit = link.jointLimit; limit != nullptr) {
    // The limit row's velocity is sign · jointRate, plus the rate that would just
    // bring a joint still short of its limit up to it within the step; its couplings
    // are the joint rate responses (the diagonal thus holds 1/D plus the tree's share).
    const int j = limit->row;
    const double sign = limit->sign;
    for (const ConstraintRecord& record : link.responses)
      problem.couple(j, record.row, sign * record.jointRate);
    problem.b[j] = sign * link.jointRate;
    problem.allow(j, link.limitLeeway() / problem.timeStep);
  }
  const double c = link.angleCos();
  const double s = link.angleSin();
  for (const Contact* contact : link.contacts) {
    const int i = contact->row;
    const Vector2 arm = perp(contact->point);
    for (const ConstraintRecord& record : link.responses) {
      const Vector2 dv = rotate(c, s, record.vector.x, record.vector.y) + arm * record.vector.n;
      problem.couple(i, record.row, contact->sign * dot(dv, contact->normal));
    }
    const Vector2 vp = link.velocity + arm * link.angularVelocity;
    problem.b[i] += contact->sign * dot(vp, contact->normal);
  }
}

bool ArticulatedAgent::motionIsFinite() const {
  // x·0 is 0 for every finite x and NaN for an infinite or NaN one, so the sum stays 0
  // exactly when every value is finite; no branch per value. The links' responses were
  // added up as the forward pass made them.
  double probe = motionProbe;
  auto add = [&probe](double x) { probe += x * 0.0; };
  auto addVector = [&add](const Vector3& v) {
    add(v.n);
    add(v.x);
    add(v.y);
  };
  addVector(spatialVelocity);
  add(velocity.x);
  add(velocity.y);
  for (const ConstraintRecord& record : responses) addVector(record.vector);
  for (const Limb* limb : limbs) {
    for (const Link* link : limb->links) {
      add(link->jointRate);
      add(link->angularVelocity);
      add(link->velocity.x);
      add(link->velocity.y);
    }
  }
  return probe == 0.0;
}

void ArticulatedAgent::holdStill() {
  spatialVelocity = Vector3();
  angularVelocity = 0.0;
  localVelocity = {0.0, 0.0};
  velocity = {0.0, 0.0};
  for (ConstraintRecord& record : responses) record.vector = Vector3();
  for (Limb* limb : limbs) {
    for (Link* link : limb->links) {
      link->jointRate = 0.0;
      link->angularVelocity = 0.0;
      link->localVelocity = {0.0, 0.0};
      link->velocity = {0.0, 0.0};
      for (ConstraintRecord& record : link->responses) {
        record.vector = Vector3();
        record.jointRate = 0.0;
      }
    }
  }
}

void ArticulatedAgent::computeVelocity(ContactProblem&) {
  solvedRatesKnown = false;
  backwardPass();

  const Matrix3& h = articulatedInertia;
  // Squares are formed first, as in the fold, so both round alike.
  const double det = h(0, 0) * h(1, 1) * h(2, 2) + 2.0 * h(0, 1) * h(0, 2) * h(1, 2) -
                     h(0, 0) * (h(1, 2) * h(1, 2)) - h(1, 1) * (h(0, 2) * h(0, 2)) -
                     h(2, 2) * (h(0, 1) * h(0, 1));
  solveRootVelocity(det);

  const double c = angleCos();
  const double s = angleSin();
  for (const Contact* contact : contacts)
    mergeTestForce(testForces, contact->row, contactTestForce(*contact, c, s));
  const int n = static_cast<int>(testForces.size());
  constraintCount = n;
  responses.resize(static_cast<std::size_t>(n));
  const bool invertible = std::isfinite(det) && det > 0.0;
  for (int i = 0; i < n; ++i) {
    ConstraintRecord& response = responses[static_cast<std::size_t>(i)];
    const ConstraintRecord& test = testForces[static_cast<std::size_t>(i)];
    response.row = test.row;
    response.jointRate = 0.0;
    response.vector = Vector3();
    if (invertible) solveCramer(h, det, test.vector, response.vector);
  }
  // Insertion sort by row: few records, no allocation, and every link's list is
  // copied from this one index by index.
  for (std::size_t i = 1; i < responses.size(); ++i) {
    const ConstraintRecord moving = responses[i];
    std::size_t gap = i;
    while (gap > 0 && responses[gap - 1].row > moving.row) {
      responses[gap] = responses[gap - 1];
      --gap;
    }
    responses[gap] = moving;
  }

  // Every row of a link's test forces is one of the root's, the last of which is the
  // largest.
  if (!responses.empty() && rowTorque.size() <= static_cast<std::size_t>(responses.back().row))
    rowTorque.resize(static_cast<std::size_t>(responses.back().row) + 1, 0.0);
  motionProbe = 0.0;
  for (Limb* limb : limbs)
    for (Link* link : limb->links) forwardPass(*link, *limb);

  // Degenerate inertia (a massless or non-finite part) must not reach the contact
  // problem or the bodies: the tree then stands still this step, immovable to its
  // constraints.
  if (!motionIsFinite()) holdStill();
}

void ArticulatedAgent::enterTreeRows(ContactProblem& problem) {
  for (Limb* limb : limbs)
    for (Link* link : limb->links) enterLinkTerms(problem, *link);
}

void ArticulatedAgent::applyRootContactForces(ContactList& list) {
  const double c = angleCos();
  const double s = angleSin();
  for (const ConstraintRecord& record : responses) {
    const double lambda = list[static_cast<std::size_t>(record.row)].force;
    angularVelocity += lambda * record.vector.n;
    velocity += rotate(c, s, lambda * record.vector.x, lambda * record.vector.y);
  }
}

double ArticulatedAgent::solvedJointRate(const Link& link, const ContactList& list) {
  double change = 0.0;
  for (const ConstraintRecord& record : link.responses)
    change += list[static_cast<std::size_t>(record.row)].force * record.jointRate;
  return link.jointRate + change;
}

void ArticulatedAgent::applyContactForces(ContactList& list) {
  applyRootContactForces(list);
  for (Limb* limb : limbs)
    for (Link* link : limb->links) link->jointRate = solvedRatesKnown ? link->solvedRate : solvedJointRate(*link, list);
  solvedRatesKnown = false;
}

bool ArticulatedAgent::addOverrunRows(ContactList& list, double dt) {
  bool added = false;
  for (Limb* limb : limbs) {
    for (Link* link : limb->links) {
      link->solvedRate = solvedJointRate(*link, list);
      if (link->jointLimit == nullptr && link->addOverrunLimit(&list, link->solvedRate, dt)) added = true;
    }
  }
  // The last solve's rates stand when no row was added; applyContactForces takes them.
  solvedRatesKnown = !added;
  return added;
}

void ArticulatedAgent::clearForces() {
  Body::clearForces();
  for (Limb* limb : limbs)
    for (Link* link : limb->links) link->clearForces();
}

void ArticulatedAgent::senseTouch() {
  AgentBase::senseTouch();
  for (Limb* limb : limbs)
    for (Link* link : limb->links) link->senseTouch();
}

void ArticulatedAgent::advance(const double& dt) {
  for (Limb* limb : limbs)
    for (Link* link : limb->links) link->advance(dt);
  CompoundBody::advance(dt);
  placeLinks();
}

void ArticulatedAgent::undoAdvance() {
  for (Limb* limb : limbs)
    for (Link* link : limb->links) link->undoAdvance();
  CompoundBody::undoAdvance();
  widenBoundsToLinks();
}

void ArticulatedAgent::placeLinks() {
  for (Limb* limb : limbs) {
    for (Link* link : limb->links) {
      link->updateJointTrig();
      // Kept so that the link's own undoAdvance can restore this pose.
      link->previousPosition = link->position;
      link->previousAngle = link->angle;
      link->previousAngleCos = link->angleCos();
      link->previousAngleSin = link->angleSin();
      // The link's cos and sin follow from those of the angle it is turned from and
      // of its joint angle by one rotation: no sine and cosine of its own per step.
      double cb;
      double sb;
      if (link->parentLink == nullptr) {
        const double beta = limb->attachAngle + angle;
        cb = std::cos(beta);
        sb = std::sin(beta);
        link->angle = beta + link->jointAngle;
        link->position = {position.x + limb->distance * cb, position.y + limb->distance * sb};
      } else {
        const Link& p = *link->parentLink;
        cb = p.angleCos();
        sb = p.angleSin();
        link->angle = p.angle + link->jointAngle;
        link->position = {p.position.x + p.length * cb, p.position.y + p.length * sb};
      }
      const double cj = link->jointCos;
      const double sj = link->jointSin;
      link->setAngleTrig(cb * cj - sb * sj, sb * cj + cb * sj);
      link->placeParts();
      link->updateMotor();
    }
  }
  widenBoundsToLinks();
}

void ArticulatedAgent::widenBoundsToLinks() {
  for (const Limb* limb : limbs) {
    for (const Link* link : limb->links) {
      if (link->boundsMin.x < boundsMin.x) boundsMin.x = link->boundsMin.x;
      if (link->boundsMin.y < boundsMin.y) boundsMin.y = link->boundsMin.y;
      if (link->boundsMax.x > boundsMax.x) boundsMax.x = link->boundsMax.x;
      if (link->boundsMax.y > boundsMax.y) boundsMax.y = link->boundsMax.y;
    }
  }
}

}  // namespace pelmora
