# Sourced by scripts/demo and by the README's lines for running the platform by hand, in
# bash, with BUILD (the build folder) and RUN (the folder for what the processes write)
# set and the programs the applications run as arguments:
#
#     . scripts/app-account.sh vx_zuz vx_demo
#
# The applications log in as alice through the login hand-off (VX_ACCESS_USER,
# VX_ACCESS_EUSER, VX_ACCESS_HOST, VX_ACCESS_COOKIE). A process takes the hand-off only
# when VX_ACCESS_USER names its own account and the login daemon wants a password from
# that account; root needs none, so a process of root logs in as root, privileged, and
# never reads the hand-off. The applications therefore run as the invoking account or,
# when that is root, as the account of uid 65534. Sets:
#
#   APP_USER  that account's name, the VX_ACCESS_USER of the hand-off
#   AS        the words that run a program as that account (none unless root)
#   APP_BIN   the folder where that account finds the programs: $BUILD/bin, or, when it
#             cannot reach the build (a checkout below a folder of mode 0700, as in root's
#             home), $RUN/app/bin with copies of the programs named, and in $RUN/app/lib
#             of the libraries the dynamic loader finds for them that it cannot reach
#   APP_ENV   what those copies need in the environment (LD_LIBRARY_PATH), else nothing
#
# and defines app_own [-R] <path>...: gives files and folders the applications write or
# read alone (the relay secret) to that account (-R: with all below them), and, as root,
# app_unreached_libs <file>...: the libraries of those files that the account cannot read.
# Returns non-zero, with the reason on standard error, when the account cannot be had.
#
# BUILD and RUN become absolute paths first: the account reaches a checkout below a
# private folder only through the caller's working directory, so a check by a relative
# path would say yes where the program, reaching the file by its absolute path, fails.

if [[ -z ${BUILD:-} ]] || ! app_dir=$(cd "$BUILD" 2>/dev/null && pwd); then
    echo "app-account: BUILD (${BUILD:-not set}) names no build folder" >&2
    return 1
fi
BUILD=$app_dir
if [[ -z ${RUN:-} ]] || ! app_dir=$(cd "$RUN" 2>/dev/null && pwd); then
    echo "app-account: RUN (${RUN:-not set}) names no folder" >&2
    return 1
fi
RUN=$app_dir
unset app_dir
AS=()
APP_ENV=()
APP_BIN=$BUILD/bin
if [[ $(id -u) != 0 ]]; then
    APP_USER=$(id -un)
    app_own() { :; }
else
    APP_USER=$(getent passwd 65534 | cut -d: -f1)
    if [[ -z $APP_USER ]]; then
        echo "app-account: no account of uid 65534 to run the applications as" >&2
        return 1
    fi
    AS=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    app_own() {
        if [[ $1 == -R ]]; then shift; chown -R 65534:65534 "$@"; else chown 65534:65534 "$@"; fi
    }
    # The account passes through the run folder to the files named for it; what it must
    # not read there stays closed to others (the login daemon's password file is).
    chmod 711 "$RUN"
    # app_unreached_libs <file>...: each library the dynamic loader finds for the files
    # (programs or libraries) that the account cannot read, one a line.
    app_unreached_libs() {
        local lib f
        while read -r lib; do
            "${AS[@]}" test -r "$lib" || echo "$lib"
        done < <(for f in "$@"; do ldd "$f"; done | sed -n 's/^.* => \(\/[^ ]*\) (.*$/\1/p' | sort -u)
    }
    # The programs, and each library they load that the account cannot read.
    app_copy=()
    for app_program in "$@"; do
        "${AS[@]}" test -x "$BUILD/bin/$app_program" || app_copy+=("$BUILD/bin/$app_program")
    done
    while read -r app_lib; do app_copy+=("$app_lib"); done < <(app_unreached_libs "${@/#/$BUILD/bin/}")
    if ((${#app_copy[@]})); then
        mkdir -p "$RUN/app/bin" "$RUN/app/lib"
        for app_program in "$@"; do
            cp "$BUILD/bin/$app_program" "$RUN/app/bin/" || return 1
        done
        for app_lib in "${app_copy[@]}"; do
            [[ $app_lib == "$BUILD/bin/"* ]] || cp "$app_lib" "$RUN/app/lib/" || return 1
        done
        chmod -R a+rX "$RUN/app"
        APP_BIN=$RUN/app/bin
        APP_ENV=(LD_LIBRARY_PATH="$RUN/app/lib")
    fi
    unset app_copy app_program app_lib
fi
