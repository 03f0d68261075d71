# Debian packages the build, the tests and the tools need; sourced by the
# scripts. Installs only what is missing, with apt-get.
pavisto_packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libmysofa-dev libsndfile1-dev libsamplerate0-dev
  clang libclang-rt-14-dev
)

# The Windows DLL: the mingw-w64 cross compiler, GoogleTest's sources to
# build the Windows tests with, and wine to run them. 32-bit wine needs the
# i386 architecture, so these are for amd64 hosts only.
pavisto_windows_packages=(
  g++-mingw-w64-i686 googletest
  wine wine32:i386
)

# True on hosts that build and run the Windows DLL tests.
pavisto_windows_host() {
  [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ]
}

pavisto_install_deps() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  local wanted=("${pavisto_packages[@]}")
  local updated=0
  if pavisto_windows_host; then
    wanted+=("${pavisto_windows_packages[@]}")
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      echo "enabling the i386 architecture (for wine32)"
      $sudo dpkg --add-architecture i386
      updated=1  # the package lists must be read again
    fi
  fi
  local missing=()
  local p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]} || updated)); then
    $sudo apt-get update -qq </dev/null
  fi
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" </dev/null
  fi
}
