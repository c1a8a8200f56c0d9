#include "bodies/contact.h"

#include <cstdint>
#include <new>

#include "bodies/body.h"

namespace pelmora {

namespace {

// Under the address sanitizer every contact goes to the heap, so that a contact used
// after its step ends is still reported.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool recycle = false;
#else
constexpr bool recycle = true;
#endif

struct FreeBlock {
  FreeBlock* next;
};

// Storage of deleted contacts, kept for the next ones. Per thread, so that worlds
// stepped on different threads need no lock; a contact deleted on another thread than
// the one that made it simply joins that thread's list.
struct FreeList {
  FreeBlock* head = nullptr;
  bool open = true;  // false once the thread's list is gone: blocks then go to the heap
  ~FreeList() {
    open = false;
    while (head != nullptr) {
      FreeBlock* next = head->next;
      ::operator delete(static_cast<void*>(head));
      head = next;
    }
  }
};

thread_local FreeList freeContacts;

}  // namespace

void* Contact::operator new(std::size_t size) {
  if (recycle && size == sizeof(Contact) && freeContacts.head != nullptr) {
    FreeBlock* block = freeContacts.head;
    freeContacts.head = block->next;
    return block;
  }
  return ::operator new(size);
}

void Contact::operator delete(void* memory, std::size_t size) noexcept {
  if (memory == nullptr) return;
  if (recycle && size == sizeof(Contact) && freeContacts.open) {
    auto* block = static_cast<FreeBlock*>(memory);
    block->next = freeContacts.head;
    freeContacts.head = block;
    return;
  }
  ::operator delete(memory);
}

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
  normalPerMass = normal / owner->mass;
  leverArmPerInertia = leverArm / owner->inertia;
  owner->contacts.push_back(this);
}

PairKey pairKey(const ContactPair& pair) {
  const Contact& first = *pair.first;
  const int secondSensor = pair.second != nullptr ? pair.second->sensorIndex : -1;
  PairKey key;
  key.first = first.body;
  // A one-sided pair (a joint limit) has no second body: its owner stands in.
  key.second = pair.second != nullptr ? static_cast<const void*>(pair.second->body) : first.owner;
  key.detail = (static_cast<std::int64_t>(first.sensorIndex) << 32) ^
               (static_cast<std::int64_t>(static_cast<std::uint32_t>(secondSensor)) << 3) ^
               (static_cast<std::int64_t>(first.kind) << 1) ^ (first.sign > 0 ? 1 : 0);
  return key;
}

}  // namespace pelmora
