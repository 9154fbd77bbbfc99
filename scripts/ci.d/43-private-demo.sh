#!/usr/bin/env bash
# `make demo` and `make gui-demo` from a clone below a folder of mode 0700, as every clone in
# root's home is, with the build folder given as make gives it (build/default, relative).
# Under root the applications run as uid 65534, which reaches such a clone only through a
# working directory inside it, never by an absolute path: a check by the relative path says
# yes where the program then fails. The clone here is the checkout and the build just
# tested, linked (not copied) into <build>/private-demo.XXXXXX/vx, the folder above it of
# mode 0700; the checkout's top is closed to others meanwhile, so that the build's own
# libraries, which its programs name by absolute path, are out of that account's reach as
# they would be in such a clone. Both demonstrations then run from the clone; the top gets
# its mode back and the links go at the end (a quarter of a minute or so). Run as root:
# only root's demonstrations take another uid.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
build=$(cd "${1:-build/default}" && pwd)
if [[ $(id -u) != 0 ]]; then
    echo "not root: the demonstrations' applications run as the invoking account, which reaches its clone"
    exit 0
fi
case $build/ in
    "$top"/*) ;;
    *) echo "the build $build is outside the checkout $top: it is not closed with it" >&2; exit 1 ;;
esac
for f in bin lib java/gen demo_asn1 CMakeCache.txt; do
    [[ -e $build/$f ]] || { echo "the build $build holds no $f (build the demo targets first)" >&2; exit 1; }
done

mode=$(stat -c %a "$top")
private=
restore() {
    chmod "$mode" "$top"
    [[ -z $private ]] || rm -rf "$private"
}
trap restore EXIT
private=$(mktemp -d "$build/private-demo.XXXXXX")
chmod 700 "$private" "$top"
clone=$private/vx

# The clone: the checkout's files and the build's outputs the demonstrations read, as hard
# links (a copy where the file system refuses them), at the places a clone has them.
link() { cp -al "$1" "$2" 2>/dev/null || cp -a "$1" "$2"; }
mkdir -p "$clone/build/default/java"
shopt -s nullglob
for f in "$top"/* "$top"/.[!.]*; do
    case ${f##*/} in build | .git | .cache) continue ;; esac
    link "$f" "$clone/"
done
for f in bin lib demo_asn1 CMakeCache.txt; do link "$build/$f" "$clone/build/default/"; done
link "$build/java/gen" "$clone/build/default/java/"

# Nobody but root reaches the clone now, except through a working directory inside it.
as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if "${as_other[@]}" test -r "$clone/build/default/CMakeCache.txt" -o -r "$build/CMakeCache.txt"; then
    echo "uid 65534 still reaches the clone or $build with their parents closed" >&2
    exit 1
fi
(cd "$clone" && "${as_other[@]}" test -r build/default/CMakeCache.txt) ||
    { echo "uid 65534 does not reach the clone from a working directory inside it" >&2; exit 1; }

cd "$clone"
scripts/demo build/default >"$private/demo.out" 2>&1 ||
    { cat "$private/demo.out" >&2; echo "make demo fails from a clone below a private folder" >&2; exit 1; }
grep -q '^demo: done$' "$private/demo.out" ||
    { cat "$private/demo.out" >&2; echo "the demo ended 0 without its last line" >&2; exit 1; }
scripts/gui-demo build/default >"$private/gui-demo.out" 2>&1 ||
    { cat "$private/gui-demo.out" >&2; echo "make gui-demo fails from a clone below a private folder" >&2; exit 1; }
echo "make demo and make gui-demo pass from a clone below a private folder, the build given as build/default"
