#!/usr/bin/env bash
# Outside check of the condition-language grammar: bison finds no conflict, and the
# token numbers agree with the language's table (well under a second).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check-nc-grammar .
