#!/bin/sh
# Stands in for gbak in the benchmarks of the program's own time (gfix is /bin/true): copies its
# input (the next-to-last argument) to its output (the last) and exits, so that a company's
# database stays one the server can attach, as the cycle's checks before the offline step do.
for a in "$@"; do antes=$ultimo; ultimo=$a; done
cp --preserve=mode,ownership "$antes" "$ultimo"
