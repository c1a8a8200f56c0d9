# Sourced by scripts/run and scripts/test: installs the Debian packages the project
# needs, once. Quick when everything is already there.
pelmora_packages=(
  cmake g++ make pkg-config
  libeigen3-dev libcairo2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev xvfb xauth
  pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib python3-distributed
  python3-venv python3-pip python3-setuptools python3-wheel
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
