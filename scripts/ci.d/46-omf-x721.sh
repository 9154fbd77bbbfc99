#!/usr/bin/env bash
# Outside check of class composition: the attribute dictionaries of the X.721 classes the
# object-method framework composes against the standard's own GDMO text (a second or so);
# then the same check with the dump as the object server, logged in through the stand-in
# and linked to a real vx_mdr loaded with X.721, composing every X.721 class from what
# the repository server sends and entering each name binding with its own classes (its
# test program starts vx_mdr, vx_login and the stand-in and runs the check; ten seconds
# or so).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
# The folder of the standards' texts the build was configured with.
standards=$(sed -n 's/^VX_STANDARDS_DIR:PATH=//p' "$build/CMakeCache.txt")
python3 scripts/check-omf-x721 "$build/bin/omf_x721_dump" "$standards"
"$build/bin/omf_x721_dump_test" --gtest_brief=1 </dev/null
