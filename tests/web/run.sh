#!/bin/sh
# The browser tests: installs puppeteer-core (npm ci) into the build folder
# and runs browser_test.mjs against the built site. Outside CI it skips
# (status 77) with the reason when Chromium, Node.js, npm or the site is
# missing; in CI (CI=true) that is a failure.
# Arguments: SITE BIN_DIR TEST_PICTURES_BIN SOURCE_DIR WORK_DIR
set -eu
site=$1 bin=$2 pictures=$3 source=$4 work=$5

missing() {
  if [ "${CI:-}" = "true" ]; then
    echo "browser tests cannot run: $1" >&2
    exit 1
  fi
  echo "browser tests skipped: $1"
  exit 77
}

chromium=${KLIMP_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium" ] || missing "no Chromium (install Debian's chromium, or set KLIMP_CHROMIUM)"
command -v node >/dev/null 2>&1 || missing "no Node.js"
command -v npm >/dev/null 2>&1 || missing "no npm"
[ -f "$site/klimp.wasm" ] || missing "no site in $site (cmake --preset web && cmake --build --preset web)"

mkdir -p "$work/node"
if ! cmp -s "$source/tests/web/package-lock.json" "$work/node/package-lock.json" || [ ! -d "$work/node/node_modules" ]; then
  cp "$source/tests/web/package.json" "$source/tests/web/package-lock.json" "$work/node/"
  (cd "$work/node" && npm ci --no-audit --no-fund --loglevel=error) || missing "npm ci failed for puppeteer-core"
fi

KLIMP_SITE=$site KLIMP_BIN_DIR=$bin KLIMP_TEST_PICTURES_BIN=$pictures KLIMP_SOURCE_DIR=$source \
  KLIMP_SCRATCH=$work/scratch KLIMP_NODE_MODULES=$work/node KLIMP_CHROMIUM=$chromium \
  exec node "$source/tests/web/browser_test.mjs"
