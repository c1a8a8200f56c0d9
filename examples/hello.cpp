// A world of your own in C++: a box, a creature with two mirrored arms, three balls.
#include <cstdio>

#include "pelmora/pelmora.h"

// Fills a plain scene description, has it checked, and only then builds the world, steps it and
// prints the outcome; a refused scene ends the program with status 2.
int main() {
  using namespace pelmora;
  SceneDef scene;
  scene.width = 8.0;
  scene.height = 5.0;
  LimbDef arm;
  arm.angle = 20.0 * degreesToRadians;
  for (const char* name : {"upper", "lower", "hand"}) {
    LinkDef link;
    link.name = name;
    link.length = 0.3;
    link.offset = 0.15;
    link.angle = 15.0 * degreesToRadians;
    arm.links.push_back(link);
  }
  // Copied once the links are filled in, so both arms carry the same three; 160° is 180° − 20°,
  // the first arm's angle reflected left to right.
  LimbDef mirror = arm;
  mirror.angle = 160.0 * degreesToRadians;
  mirror.mirrored = true;
  CreatureDef crab;
  crab.name = "crab";
  crab.x = 4.0;
  crab.y = 2.5;
  crab.plan.limbs = {arm, mirror};
  scene.creatures.push_back(crab);
  for (int i = 0; i < 3; ++i) {
    BallDef ball;
    ball.name = "ball " + std::to_string(i + 1);
    // Gives x = 1.5, 4.0 and 6.5, with radii 0.15, 0.20 and 0.25.
    ball.x = 1.5 + 2.5 * i;
    ball.y = 4.0;
    ball.radius = 0.15 + 0.05 * i;
    scene.balls.push_back(ball);
  }

  std::string error;
  if (!checkSceneWorld(scene, error)) return std::fprintf(stderr, "hello: %s\n", error.c_str()), 2;
  SceneWorld world(scene);
  for (int step = 0; step < 1000; ++step) world.step();
  std::printf("crab is at (%.2f, %.2f) after %.0f s; digest %016llx\n", world.agent->position.x,
              world.agent->position.y, world.time, static_cast<unsigned long long>(stateDigest(world)));
}
