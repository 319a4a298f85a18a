#!/bin/sh
# Stands in for gbak in the fixed-cost benchmark (gfix is /bin/true): exits at once, leaving an
# empty file at its output path (the last argument), which the cycle renames next.
for a in "$@"; do ultimo=$a; done
: >"$ultimo"
