#!/usr/bin/env bash
# Installs the Debian packages that building, testing, fuzzing and the
# benchmark need and that a fresh machine may lack. Safe to run again; runs
# apt-get through sudo unless run as root.
set -euo pipefail

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

updated=0
apt_update() {
  if ((updated == 0)); then
    $SUDO apt-get update -q
    updated=1
  fi
}

# The sanitizer and libFuzzer runtimes must be those of the clang that
# compiles: the installed clang's major version, else the one Debian's clang
# package would install.
clang_major=""
if command -v clang >/dev/null 2>&1; then
  clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
fi
clang_of_package() {
  apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1
}
if [ -z "$clang_major" ]; then
  clang_major=$(clang_of_package)
fi
if [ -z "$clang_major" ]; then
  apt_update # a fresh machine may have no package lists yet
  clang_major=$(clang_of_package)
fi
if [ -z "$clang_major" ]; then
  echo "install-deps.sh: cannot tell which clang version to install the runtime of" >&2
  exit 1
fi

packages=(
  # Building the tools: compiler and CMake; libpng for klimp-view, libjpeg
  # (libjpeg-turbo) for klimp-pic, libsndfile for klimp-wav (found through
  # pkg-config, which pkgconf provides).
  g++ cmake libpng-dev libjpeg-dev libsndfile1-dev pkgconf
  # Tests: GoogleTest, and the independent references they compare with:
  # sim65 (cc65), castool (mame-tools), sox; xa (xa65) assembles
  # klimp-pack's routine for xa programs.
  googletest libgtest-dev cc65 mame-tools sox xa65
  # Fuzzing: clang and the sanitizer and libFuzzer runtime of the same version.
  clang "libclang-rt-${clang_major}-dev"
  # The benchmark, the peak memory of its runs, and the compressors it
  # measures the converter against.
  libbenchmark-dev time lz4 zstd
  # The web page: emscripten (whose Debian build needs node-acorn, found
  # through NODE_PATH=/usr/share/nodejs), and Chromium for its tests.
  emscripten node-acorn chromium
)
# Node.js and npm drive the browser tests; a Node.js from elsewhere that
# brings its own npm is kept.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt_update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
