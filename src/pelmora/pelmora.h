#pragma once

// Everything a program needs to build worlds and step them: the definitions of
// bodies, creatures and scenes, the scene file, the world, the learning
// environments and the state digest.

#include "agent/agent.h"             // IWYU pragma: export
#include "agent/body_plan.h"         // IWYU pragma: export
#include "agent/observation.h"       // IWYU pragma: export
#include "bodies/ball.h"             // IWYU pragma: export
#include "bodies/capsule.h"          // IWYU pragma: export
#include "bodies/compound_body.h"    // IWYU pragma: export
#include "env/environment.h"         // IWYU pragma: export
#include "env/vector_environment.h"  // IWYU pragma: export
#include "scene/demo_scene.h"        // IWYU pragma: export
#include "scene/scene_check.h"       // IWYU pragma: export
#include "scene/scene_def.h"         // IWYU pragma: export
#include "scene/scene_file.h"        // IWYU pragma: export
#include "scene/scene_world.h"       // IWYU pragma: export
#include "world/state_digest.h"      // IWYU pragma: export
