#!/bin/sh
# Builds slides.tap in the current folder: klimp-pack writes the routine,
# its header and the two pictures' data, cl65 makes the Oric program.
#   KLIMP_PACK  the klimp-pack to run (default: the one on the PATH)
#   PICTURES    the TAP file the pictures come from (default: the examples')
set -eu
here=$(dirname "$0")
pack=${KLIMP_PACK:-klimp-pack}
pictures=${PICTURES:-$here/../pictures.tap}

"$pack" --routine ca65 klimp.s --routine h klimp.h
"$pack" --record LINES --label lines "$pictures" lines.s
"$pack" --record GRADIENT --label gradient "$pictures" gradient.s
cl65 -t atmos -O -I . -c -o slides.o "$here/slides.c"
# Runs once loaded (CLOAD"").
cl65 -t atmos -Wl -D,__AUTORUN__=0xC7 -o slides.tap slides.o lines.s gradient.s klimp.s
