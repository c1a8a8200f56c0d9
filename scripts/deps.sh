# Sourced by scripts/run, scripts/test and scripts/fuzz: installs the Debian packages
# the project needs, once (quick when everything is already there), and counts the
# build jobs.
pelmora_packages=(
  cmake g++ make pkg-config
  libeigen3-dev libcairo2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev xvfb xauth xdotool
  pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib python3-distributed
  python3-venv python3-pip python3-setuptools python3-wheel python3-mypy
)

pelmora_install_deps() {
  local missing=()
  local p
  for p in "${pelmora_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "error: these packages are missing and I am not root: ${missing[*]}" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Build and test jobs: one per processor this process may use (its affinity mask, as
# taskset, a container or a cluster job sets it), the count that VecEnv and the
# trainer take. nproc reads the mask; OMP_NUM_THREADS and OMP_THREAD_LIMIT, which it
# also heeds, are meant for OpenMP programs, not for the build.
pelmora_jobs() {
  env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc 2>/dev/null || echo 2
}
