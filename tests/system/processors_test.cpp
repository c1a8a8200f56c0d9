// Default counts follow the processors the process may use, not the machine's: under
// a narrowed affinity mask (taskset, a container's cpuset) both the count and the
// threads a batch starts by default shrink with it.
#include "system/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

#include "env/vector_environment.h"

namespace pelmora {
namespace {

// Narrows this thread's mask to the first `count` processors of its own for the
// scope, so that the other tests see the mask they started with.
class NarrowedMask {
 public:
  explicit NarrowedMask(int count) {
    sched_getaffinity(0, sizeof(saved), &saved);
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &narrow);
        ++taken;
      }
    granted = taken == count && sched_setaffinity(0, sizeof(narrow), &narrow) == 0;
  }
  ~NarrowedMask() { sched_setaffinity(0, sizeof(saved), &saved); }
  bool granted = false;

 private:
  cpu_set_t saved;
};

TEST(UsableProcessors, CountsTheAffinityMaskAndDefaultThreadsFollowIt) {
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
  EXPECT_EQ(usableProcessors(), CPU_COUNT(&own));
  for (int count : {1, 2}) {
    SCOPED_TRACE(count);
    NarrowedMask mask(count);
    if (!mask.granted) GTEST_SKIP() << "this process may not use " << count << " processors";
    EXPECT_EQ(usableProcessors(), count);
    VectorEnvironment batch(8, TaskKind::reach, 10, 0);
    EXPECT_EQ(batch.threadCount(), count);
  }
}

}  // namespace
}  // namespace pelmora
