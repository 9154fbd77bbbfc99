#!/usr/bin/env bash
# Holds every area of the management API to its declared order: the includes of its
# sources and the symbols its objects take from other areas (a few seconds over the
# objects of the build just tested).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check-layers "${1:-build/default}"
