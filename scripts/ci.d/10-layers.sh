#!/usr/bin/env bash
# Holds every area of the management API (libsrc/pmi/CMakeLists.txt) and every area of
# the tree around it (cmake/layers.cmake: the object server under mis/, mpa/, platform/)
# to its declared order: the includes of its sources and the symbols its objects,
# libraries and programs take from other areas (a few seconds over the build just
# tested), no class defined by the libraries of two areas, and the functions
# ARCHITECTURE.md names defined in the tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check-layers "${1:-build/default}"
# Every function that ARCHITECTURE.md names (file:function, Class::method) is defined.
python3 scripts/check-architecture
