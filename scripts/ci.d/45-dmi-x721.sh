#!/usr/bin/env bash
# Outside check of the X.721 registration: every attribute the server files at start-up
# against the standard's own GDMO text (a second or so).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
# The folder of the standards' texts the build was configured with.
standards=$(sed -n 's/^VX_STANDARDS_DIR:PATH=//p' "$build/CMakeCache.txt")
python3 scripts/check-dmi-x721 "$build/bin/dmi_reg_dump" "$standards"
