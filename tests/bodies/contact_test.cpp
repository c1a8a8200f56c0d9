// What finds a pair again in the next step: pairs that differ in anything the solver's
// warm start must tell apart get different keys; the same touch made afresh gets the
// same key.
#include "bodies/contact.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bodies/ball.h"

namespace pelmora {
namespace {

class PairKeys : public ::testing::Test {
 protected:
  std::unique_ptr<Ball> makeBall(double x) {
    return std::make_unique<Ball>(0.1, x, 1.0, "ball", 4, 0.0, 0.5, Colour::black, Colour::none);
  }
  // A point-contact pair between a and b at the given sensors; the balls own the
  // contacts, as in a step.
  ContactPair touch(Ball* a, Ball* b, int sensorA, int sensorB) {
    return ContactPair{new Contact(a, +1, {0.1, 0.0}, {-1.0, 0.0}, sensorA),
                       new Contact(b, -1, {-0.1, 0.0}, {-1.0, 0.0}, sensorB), 0.0, 0.0, 0};
  }

  std::unique_ptr<Ball> a = makeBall(1.0);
  std::unique_ptr<Ball> b = makeBall(1.2);
  std::unique_ptr<Ball> c = makeBall(1.4);
};

TEST_F(PairKeys, TheSameTouchMadeAfreshHasTheSameKey) {
  const PairKey before = pairKey(touch(a.get(), b.get(), 0, 2));
  a->clearContacts();
  b->clearContacts();
  EXPECT_EQ(pairKey(touch(a.get(), b.get(), 0, 2)), before);
}

TEST_F(PairKeys, AnythingThatTellsTouchesApartChangesTheKey) {
  const PairKey base = pairKey(touch(a.get(), b.get(), 0, 2));
  struct Variant {
    std::string name;
    PairKey key;
  };
  auto segment = ContactPair{new Contact(a.get(), +1, {0.1, 0.0}, {-1.0, 0.0}, 0, 1),
                             new Contact(b.get(), -1, {-0.1, 0.0}, {-1.0, 0.0}, 2), 0.0, 0.0, 0};
  auto flipped = ContactPair{new Contact(a.get(), -1, {0.1, 0.0}, {-1.0, 0.0}, 0),
                             new Contact(b.get(), +1, {-0.1, 0.0}, {-1.0, 0.0}, 2), 0.0, 0.0, 0};
  auto limit = std::unique_ptr<Contact>(new Contact(a.get(), +1));
  const std::vector<Variant> variants = {
      {"anotherSecondBody", pairKey(touch(a.get(), c.get(), 0, 2))},
      {"anotherFirstBody", pairKey(touch(c.get(), b.get(), 0, 2))},
      {"bodiesSwapped", pairKey(touch(b.get(), a.get(), 0, 2))},
      {"anotherFirstSensor", pairKey(touch(a.get(), b.get(), 1, 2))},
      {"anotherSecondSensor", pairKey(touch(a.get(), b.get(), 0, 3))},
      {"noSecondSensor", pairKey(touch(a.get(), b.get(), 0, -1))},
      {"segmentInsteadOfPoint", pairKey(segment)},
      {"otherSign", pairKey(flipped)},
      {"jointLimitOfTheFirstBody", pairKey(ContactPair{limit.get(), nullptr, 0.0, 0.0, 0})},
  };
  for (std::size_t i = 0; i < variants.size(); ++i) {
    EXPECT_FALSE(variants[i].key == base) << variants[i].name;
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(variants[i].key == variants[j].key) << variants[i].name << " and " << variants[j].name;
  }
}

}  // namespace
}  // namespace pelmora
