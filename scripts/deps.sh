# Debian packages the build, the tests and the tools need; sourced by the
# scripts. Installs only what is missing, with apt-get.
pavisto_packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libmysofa-dev libsndfile1-dev libsamplerate0-dev
)

pavisto_install_deps() {
  local missing=()
  local p
  for p in "${pavisto_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}
