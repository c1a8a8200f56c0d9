#pragma once

namespace pelmora {

// How many processors this process may run on: its affinity mask's count where the
// system reports one (taskset, a container's or a cluster job's cpuset), else the
// machine's, and at least 1. Default thread counts follow this, not the machine: more
// threads than processors only take turns on them.
int usableProcessors();

}  // namespace pelmora
