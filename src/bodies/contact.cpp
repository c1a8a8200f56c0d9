#include "bodies/contact.h"

#include "bodies/body.h"

namespace pelmora {

Contact::Contact(Body* body_, int sign_, const Vector2& point_, const Vector2& normal_,
                 int sensorIndex_)
    : sign(sign_), kind(ContactKind::Point), point(point_), normal(normal_),
      sensorIndex(sensorIndex_), sensorIndexEnd(-1), body(body_) {
  registerWithOwner();
}

Contact::Contact(Body* body_, int sign_, const Vector2& point_, const Vector2& normal_,
                 int sensorIndex_, int sensorIndexEnd_)
    : sign(sign_), kind(ContactKind::Segment), point(point_), normal(normal_),
      sensorIndex(sensorIndex_), sensorIndexEnd(sensorIndexEnd_), body(body_) {
  registerWithOwner();
}

Contact::Contact(Body* link, int sign_)
    : sign(sign_), kind(ContactKind::JointLimit), sensorIndex(-1), sensorIndexEnd(-1),
      owner(link), body(link) {}

void Contact::registerWithOwner() {
  // A part's contact belongs to the body that carries it, measured from that body's
  // reference point, so that the solver sees the carrier as one rigid body.
  if (body->parent != nullptr) {
    point += body->position - body->parent->position;
    owner = body->parent;
  } else {
    owner = body;
  }
  leverArm = cross(point, normal);
  owner->contacts.push_back(this);
}

}  // namespace pelmora
