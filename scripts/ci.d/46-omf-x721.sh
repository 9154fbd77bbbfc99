#!/usr/bin/env bash
# Outside check of class composition: the attribute dictionaries of the X.721 classes the
# object-method framework composes against the standard's own GDMO text (a second or so).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
python3 scripts/check-omf-x721 "$build/bin/omf_x721_dump" ../shared/standards
