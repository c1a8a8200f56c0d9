#include "articulated/agent_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "support/articulated_tree.h"
#include "support/recording_painter.h"

namespace pelmora {
namespace {

using testing::buildTree;
using testing::LimbPlan;
using testing::LinkPlan;
using testing::TestAgent;
using testing::TreePlan;

// Hands out a raw pointer because addLink takes the part over: the link becomes its parent and no
// test here deletes it. A link therefore needs a capsule of its own from a fresh call.
Capsule* capsule(const char* name) {
  return new Capsule(0.2, 0.05, 0.0, 0.0, 0.0, name, 10, 5, 0.5, Colour::black, Colour::none);
}

// Numbers start at 1 and links are counted per limb, so the second limb begins again at "link 1".
// The two capsules named "arm 1" still end up with different full names, since the owner's whole
// name is put in front.
TEST(AgentBase, NamesLimbsLinksAndPartsAfterTheirOwners) {
  AgentBase agent("Pelmora");
  agent.addPart(new Ball(0.2, 0.0, 0.0, "body", 10, 0.0, 0.5, Colour::black, Colour::none), 0.0, 0.0, 0.0);
  Limb* first = agent.addLimb(0.25, 0.1);
  Limb* second = agent.addLimb(0.25, 3.0);
  Link* arm1 = first->addLink(0.4, 0.1, capsule("arm 1"), 0.2, 0.0, 0.0, nullptr, true);
  Link* arm2 = first->addLink(0.4, 0.1, capsule("arm 2"), 0.25, 0.0, 0.0, arm1, true);
  Link* other = second->addLink(0.4, 0.1, capsule("arm 1"), 0.2, 0.0, 0.0, nullptr, false);

  EXPECT_EQ(agent.parts[0]->name, "Pelmora: body");
  EXPECT_EQ(first->name, "Pelmora: limb 1");
  EXPECT_EQ(second->name, "Pelmora: limb 2");
  EXPECT_EQ(arm1->name, "Pelmora: limb 1: link 1");
  EXPECT_EQ(arm2->name, "Pelmora: limb 1: link 2");
  EXPECT_EQ(other->name, "Pelmora: limb 2: link 1");
  EXPECT_EQ(arm1->parts.at(0)->name, "Pelmora: limb 1: link 1: arm 1");
  EXPECT_EQ(arm2->parts.at(0)->name, "Pelmora: limb 1: link 2: arm 2");
  EXPECT_EQ(agent.constraintCount, 0);
}

TEST(Limb, AddLinkBuildsOneJointedSegment) {
  AgentBase agent("A");
  Limb* limb = agent.addLimb(0.3, 0.5);
  EXPECT_EQ(limb->distance, 0.3);
  // Exact equality on doubles works here because both sides take the sine of the same argument; a
  // sine got by another route could differ in the last bit.
  EXPECT_EQ(limb->attachSin, std::sin(0.5));
  EXPECT_EQ(limb->attachCos, std::cos(0.5));
  EXPECT_EQ(limb->attachSinCos, std::sin(0.5) * std::cos(0.5));
  Link* parent = limb->addLink(0.4, 0.2, capsule("p"), 0.2, 0.0, 0.0, nullptr, true);
  Capsule* segment = capsule("s");
  // Parent and child get different lengths, angles and motor flags, so a value stored on the wrong
  // link would show in the checks below.
  Link* link = limb->addLink(0.3, -0.6, segment, 0.15, 0.01, 0.0, parent, false);
  EXPECT_EQ(link->length, 0.3);
  EXPECT_EQ(link->jointAngle, -0.6);
  EXPECT_EQ(link->targetAngle, -0.6);
  EXPECT_EQ(link->jointSin, std::sin(-0.6));
  EXPECT_EQ(link->parts, (std::vector<Body*>{segment}));
  EXPECT_EQ(segment->parent, link);
  EXPECT_EQ(segment->offsetInParent, Vector2(0.15, 0.01));
  EXPECT_EQ(link->mass, segment->mass);
  // Index 0 of the spatial inertia is rotation, 1 and 2 are the two translations, so entry (1, 1)
  // is the plain mass. With a single part the link's mass equals that part's exactly.
  EXPECT_EQ(link->rigidInertia(1, 1), segment->mass);
  EXPECT_EQ(link->parentLink, parent);
  EXPECT_EQ(parent->childLinks, (std::vector<Link*>{link}));
  EXPECT_FALSE(link->motorised);
  EXPECT_TRUE(parent->motorised);
}

// Every segment and the root's body sit on one point, so every pair that
// collideInternally tests touches: the contact list shows exactly which pairs it tests.
TEST(AgentBase, CollideInternallyTestsAllButJointedNeighbours) {
  TreePlan plan;
  plan.name = "T";
  plan.rootParts = {testing::RootPart{0.1, 0.0, 0.0}};
  // A length of 0 puts a child's joint on its parent's joint, and dx of 0 centres the segment
  // there. Together with a limb distance of 0 this brings all the segments onto the root's origin,
  // whatever the angles are. The parent index counts within the limb, and -1 means the root.
  auto stacked = [](int parent) {
    LinkPlan l;
    l.parent = parent;
    l.length = 0.0;
    l.dx = 0.0;
    l.radius = 0.1;
    return l;
  };
  // limb 1: a, b on a, c on b, d on a; limb 2: e, f on e; limb 3: g.
  plan.limbs = {LimbPlan{0.0, 0.0, {stacked(-1), stacked(0), stacked(1), stacked(0)}},
                LimbPlan{0.0, 1.0, {stacked(-1), stacked(0)}},
                LimbPlan{0.0, 2.0, {stacked(-1)}}};
  std::unique_ptr<TestAgent> agent(buildTree(plan));
  Link* b = agent->limbs[0]->links[1];
  // 1.5 rad is about 85.9°. Writing the joint angle directly moves no body, and none needs to
  // move, as the links turn about the one shared point.
  b->jointAngle = 1.5;  // past its 80° limit

  ContactList list;
  agent->collideInternally(&list);

  // Maps a contact's body, which may be a link or a part of one, to its letter. Limb 1 takes
  // indices 0 to 3, limb 2 starts at 4 and limb 3 is index 6, so the second link of limb 2 gives 4
  // + 1 = 5, "f". A body that belongs to no link counts as the root, "R".
  auto label = [&](const Body* body) -> std::string {
    for (std::size_t l = 0; l < agent->limbs.size(); ++l)
      for (std::size_t k = 0; k < agent->limbs[l]->links.size(); ++k)
        if (body == agent->limbs[l]->links[k] || body->parent == agent->limbs[l]->links[k])
          return std::string(1, "abcdefg"[l == 0 ? k : l == 1 ? 4 + k : 6]);
    return "R";
  };
  // In list order, first body then second: the order fixes the solver's rows, and the
  // ball that runs a ball test is the pair's first body (so X->collide(Y) reads "YX").
  std::vector<std::string> tested;
  for (const ContactPair& pair : list) {
    // A joint limit acts on one link and has no second contact, so it must be handled before the
    // code below reads pair.second->body.
    if (pair.first->kind == ContactKind::JointLimit) {
      EXPECT_EQ(pair.first->owner, b);
      EXPECT_EQ(pair.second, nullptr);
      tested.push_back("limit b");
      continue;
    }
    tested.push_back(label(pair.first->body) + label(pair.second->body));
  }
  // Eight bodies form 28 pairs. Seven of them are jointed neighbours (R-a, R-e, R-g, a-b, b-c,
  // a-d, e-f), which leaves 21, and the limit of b is the 22nd entry. Comparing whole vectors also
  // catches a pair that is tested twice or in another order.
  const std::vector<std::string> expected{
      "ea", "fa", "ga", "ac",                 // a: the other limbs' links, then c (not its child b, d)
      "Rb", "limit b", "eb", "fb", "gb", "bd",  // b: the root's body, its limit, ..., d (not its child c)
      "Rc", "ec", "fc", "gc", "cd",           // c
      "Rd", "ed", "fd", "gd",                 // d
      "ge",                                   // limb 2's first link: never against the root
      "Rf", "gf",                             // f
  };
  EXPECT_EQ(tested, expected);

  // One call on the root clears the links' contacts and joint limits as well. The list still holds
  // the old pointers, so it must not be read from here on.
  agent->clearContacts();
  EXPECT_EQ(b->jointLimit, nullptr);
  EXPECT_TRUE(agent->contacts.empty());
  for (Limb* limb : agent->limbs)
    for (Link* link : limb->links) EXPECT_TRUE(link->contacts.empty());
}

// A root at (2, 1), turned by 0.3, with one limb of two equal links. The fixture is built anew for
// each test, so colours or contacts set in one don't reach the next.
class TwoLinkArm : public ::testing::Test {
 protected:
  void SetUp() override {
    TreePlan plan;
    plan.name = "A";
    plan.x = 2.0;
    plan.y = 1.0;
    plan.angle = 0.3;
    LinkPlan first;
    first.length = 0.4;
    // Half length and dx are both 0.2, so the segment's axis runs from the joint at 0 to the
    // link's end at 0.4.
    first.halfLength = 0.2;
    first.dx = 0.2;
    LinkPlan second = first;
    second.parent = 0;
    second.jointAngle = 0.5;
    plan.limbs = {LimbPlan{0.25, 0.0, {first, second}}};
    agent.reset(buildTree(plan));
    // Borrowed from the agent, and valid just as long as the agent lives.
    tip = agent->limbs[0]->links[1];
  }
  // A point on the tip link's segment, 0.1 beyond its centre.
  Vector2 pointOnTip() const {
    const Body& segment = *tip->parts[0];
    return segment.position + Vector2(std::cos(tip->angle), std::sin(tip->angle)) * 0.1;
  }

  std::unique_ptr<TestAgent> agent;
  Link* tip = nullptr;
};

// A tree's outline is its root's parts and its links' parts: a walk visits each once,
// and the distance is to the nearest of them.
TEST_F(TwoLinkArm, ShapeQueriesReachTheRootsPartsAndEveryLink) {
  std::vector<const Body*> visited;
  agent->visitShapes([&visited](const Body& shape) { visited.push_back(&shape); });
  std::vector<const Body*> expected(agent->parts.begin(), agent->parts.end());
  for (const Limb* limb : agent->limbs)
    for (const Link* link : limb->links) expected.insert(expected.end(), link->parts.begin(), link->parts.end());
  EXPECT_EQ(visited, expected);

  // On the tip's segment, and far off: nearest is the tip's outline, then the nearest shape's.
  EXPECT_NEAR(agent->outlineDistance(pointOnTip()), tip->parts[0]->outlineDistance(pointOnTip()), 1e-15);
  EXPECT_LT(agent->outlineDistance(pointOnTip()), 0.0);
  const Vector2 far(5.0, 5.0);
  double nearest = std::numeric_limits<double>::infinity();
  for (const Body* shape : expected) nearest = std::min(nearest, shape->outlineDistance(far));
  EXPECT_EQ(agent->outlineDistance(far), nearest);
  EXPECT_GT(nearest, 3.0);
}

TEST_F(TwoLinkArm, PickNamesTheLinkOrTheAgentThatWasHit) {
  Vector2 local;
  Body* hit = nullptr;
  ASSERT_TRUE(agent->pick(pointOnTip(), local, hit));
  // The hit is reported as the link, not as the capsule that was touched, and local is measured
  // from the link's joint in the link's own axes.
  EXPECT_EQ(hit, tip);
  EXPECT_NEAR(local.x, 0.3, 1e-12);  // segment centre 0.2 along the link, plus 0.1
  EXPECT_NEAR(local.y, 0.0, 1e-12);

  const Vector2 onBody = agent->position + Vector2(0.05, -0.1);
  ASSERT_TRUE(agent->pick(onBody, local, hit));
  EXPECT_EQ(hit, agent.get());
  const double c = std::cos(agent->angle);
  const double s = std::sin(agent->angle);
  // The world offset (0.05, -0.1) turned back by the agent's angle, which gives it in the agent's
  // frame.
  EXPECT_NEAR(local.x, c * 0.05 + s * -0.1, 1e-12);
  EXPECT_NEAR(local.y, -s * 0.05 + c * -0.1, 1e-12);

  // A new null pointer is needed because hit still holds the agent; it shows that a miss leaves
  // the output alone.
  Body* untouched = nullptr;
  EXPECT_FALSE(agent->pick(Vector2(5.0, 5.0), local, untouched));
  EXPECT_EQ(untouched, nullptr);
}

TEST_F(TwoLinkArm, CollideReachesTheLinksAndFilesContactsWithTheTouchedNode) {
  const Vector2 p = pointOnTip();
  // A ball resting on the tip segment's side.
  const Vector2 side(-std::sin(tip->angle), std::cos(tip->angle));
  // The centre lies 0.1 off the segment's axis and the radius is 0.05, so the ball reaches to
  // within 0.05 of the axis.
  Ball onTip(0.05, p.x + side.x * 0.1, p.y + side.y * 0.1, "ball", 0, 0.0, 0.5, Colour::black,
             Colour::none);
  ContactList list;
  EXPECT_TRUE(agent->collide(&onTip, &list));
  ASSERT_EQ(list.size(), 1u);
  // Takes whichever side isn't the ball's, so the test doesn't depend on the order within the
  // pair. The owner is the link that files the contact, while body is the part that was touched.
  const Contact* mine = list[0].first->owner == &onTip ? list[0].second : list[0].first;
  EXPECT_EQ(mine->owner, tip);
  EXPECT_EQ(mine->body, tip->parts[0]);
  EXPECT_EQ(tip->contacts.size(), 1u);
  EXPECT_TRUE(agent->contacts.empty());

  Ball onBody(0.05, agent->position.x, agent->position.y - 0.25, "ball", 0, 0.0, 0.5, Colour::black,
              Colour::none);
  EXPECT_TRUE(agent->collide(&onBody, &list));
  // The list still holds the first pair, so the new contact is counted at the agent, where a hit
  // on the root's own part is filed.
  EXPECT_EQ(agent->contacts.size(), 1u);

  Ball far(0.05, 5.0, 5.0, "ball", 0, 0.0, 0.5, Colour::black, Colour::none);
  EXPECT_FALSE(agent->collide(&far, &list));
  agent->clearContacts();
  // The balls hold their own sides of the pairs, which clearing the agent doesn't reach.
  onTip.clearContacts();
  onBody.clearContacts();
}

TEST_F(TwoLinkArm, DrawsAndColoursTheBodyThenEveryLink) {
  agent->setFillColour(Colour("wheat"));
  agent->setOutlineColour(Colour("slateGray"));
  // The casts give the braced list a single element type, Body*; with mixed pointer types it could
  // not be deduced.
  for (const Body* shape : {static_cast<Body*>(agent.get()), agent->parts[0], static_cast<Body*>(tip),
                            tip->parts[0], agent->limbs[0]->links[0]->parts[0]}) {
    EXPECT_EQ(shape->fillColour, Colour("wheat")) << shape->name;
    EXPECT_EQ(shape->outlineColour, Colour("slateGray")) << shape->name;
  }
  testing::RecordingPainter painter;
  agent->draw(painter);
  // Three calls for the body, then five per link: the capsule first and its joint circle on top,
  // 13 in all.
  EXPECT_EQ(painter.ops(), (std::vector<std::string>{"setPen", "setBrush", "drawCircle",            // body
                                                      "setPen", "setBrush", "drawCapsule", "setPen",  // link 1
                                                      "drawCircle", "setPen", "setBrush", "drawCapsule",
                                                      "setPen", "drawCircle"}));  // link 2
  // The last call is the tip's joint circle: argument 0 is its centre's x and argument 2 its
  // radius. Both sides are compared as floats, so rounding to single precision doesn't matter.
  EXPECT_FLOAT_EQ(static_cast<float>(painter.calls.back().args[0]), static_cast<float>(tip->position.x));
  EXPECT_FLOAT_EQ(static_cast<float>(painter.calls.back().args[2]), 0.02f);
}

}  // namespace
}  // namespace pelmora
