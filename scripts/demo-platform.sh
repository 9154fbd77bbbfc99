# Sourced by scripts/demo and scripts/gui-demo: starts the platform on loopback in this
# order, each waited for by a bound: the metadata repository server vx_mdr loaded with
# X.721, X.723 and the platform's documents, the management information server stand-in
# (with the access-control data of vx_demo setup; the user alice may run the programs; the
# topology nodes $topology_nodes, when set, in its fixture file) and the login daemon
# vx_login.
#
# Expects: build, bin, tmp (removed by the caller), and a cleanup that kills $mdr,
# $standin and $login; takes demo_ports, when set, as ports to try first (free_port).
# Sets those pids, mdr_port, mis_port, mis_debug, login_port, zuz_port, zuz_debug (the
# ports vx_zuz takes when started), standards, documents, modules, cookie, host_name,
# login_env (the environment of a program logged in as alice; a program of root logs in
# as root whatever it says), construct (the demonstration's filter, an event
# discriminator's construct) and the helpers show_log, free_port, wait_gone and mis_ask.

# Every process keeps its files below $tmp; their standard error goes to
# $tmp/<name>.err, shown when something fails.
# The folder of the standards' texts the build was configured with.
standards=$(sed -n 's/^VX_STANDARDS_DIR:PATH=//p' "$build/CMakeCache.txt")
[[ -d $standards ]] || { echo "demo: $build/CMakeCache.txt names no folder of standard texts (VX_STANDARDS_DIR)" >&2; exit 1; }
documents=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/mpa/mdr/documents
host_test_gdmo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/mis/enginehost/testing/vx_engine_host_test.gdmo
modules=$build/demo_asn1
[[ -d $modules ]] || { echo "demo: $modules is missing (build the demo_asn1 target)" >&2; exit 1; }
show_log() {
    echo "demo: $1; the log of $2:" >&2
    if [[ -s $tmp/$2.err ]]; then cat "$tmp/$2.err" >&2; else echo "($tmp/$2.err is empty)" >&2; fi
    exit 1
}
# A port for a server: free for TCP and for UDP on every address (vx_login binds both on
# every address; the others bind less), and not handed out before in this run
# ($tmp/ports). The ports of $demo_ports, when the caller names some, are tried first, in
# their order; then ports below the range the kernel hands out by itself, where no other
# program's socket takes one meanwhile (and above the tests' ports, vxtest::free_port). A
# port another process holds on either protocol is passed over and another picked.
free_port() {
    python3 - "$tmp/ports" ${demo_ports:-} <<'PY'
import random, socket, sys
book = sys.argv[1]
try:
    with open(book) as f:
        given = {int(line) for line in f if line.strip()}
except OSError:
    given = set()
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
except (OSError, ValueError, IndexError):
    low = 32768
low = low if low > 12000 else 32768
def free(port):
    """Whether the port binds for TCP and for UDP on every address."""
    tcp, udp = socket.socket(socket.AF_INET, socket.SOCK_STREAM), socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        tcp.bind(("0.0.0.0", port))
        udp.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        tcp.close()
        udp.close()
for port in [int(p) for p in sys.argv[2:]] + random.sample(range(low - 1000, low), 1000):
    if port not in given and free(port):
        with open(book, "a") as f:
            print(port, file=f)
        print(port)
        sys.exit(0)
sys.exit("demo: no port free for TCP and UDP")
PY
}
# Waits (bounded) until the file is gone; false when the process ended first.
wait_gone() {
    local file=$1 pid=$2 i
    for ((i = 0; i < 3000; i++)); do
        [[ -e $file ]] || return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.02
    done
    return 1
}

# vx_mdr, with the module files and a configuration of its own.
mkdir -p "$tmp/mdr/data/ASN1"
cp "$modules"/* "$tmp/mdr/data/ASN1/" 2>/dev/null
mdr_port=$(free_port) || exit 1
printf 'VX_MDR_MPA_DBG_PORT: -1\nVX_MIS_DEFAULT_HOST: h\nVX_MDR_MPA_DEFAULT_PORT: %s\nVX_MDR_MPA_LOG_FILE: %s\n' \
    "$mdr_port" "$tmp/mdr/log" >"$tmp/mdr/config"
: >"$tmp/mdr/notready"
env -u VX_ASN1_MODULE_DIR VX_MDR_CONFIG_FILE="$tmp/mdr/config" VX_MDR_NOT_READY_FILE="$tmp/mdr/notready" \
    VX_RUNTIME="$tmp/mdr" VX_MPA_LISTEN_ADDRESS=127.0.0.1 "$bin/vx_mdr" 2>"$tmp/mdr.err" &
mdr=$!
wait_gone "$tmp/mdr/notready" "$mdr" || show_log "vx_mdr did not start" mdr
echo "demo: vx_mdr (pid $mdr) serves on port $mdr_port"
# The standards' texts as they are, then the documents of the ZUZ server's classes.
"$bin/vx_mdr_load" -to "127.0.0.1:$mdr_port" -d 'Rec. X.721 | ISO/IEC 10165-2 : 1992' "$standards/X.721.gdmo" \
    -d 'Rec. X.723 | ISO/IEC 10165-5' "$standards/X.723.gdmo" >"$tmp/load.err" 2>&1 ||
    show_log "the standards' documents did not load" load
# Every file of the document "VX GMI" (the platform's classes), then the test object's.
gmi=()
for f in "$documents"/vx-gmi*.gdmo; do gmi+=(-d 'VX GMI' "$f"); done
"$bin/vx_mdr_load" -to "127.0.0.1:$mdr_port" "${gmi[@]}" \
    -d 'OP1 Library Vol. 4' "$documents/op1-library-vol4.gdmo" -d 'VX DB Info' "$documents/vx-db-info.gdmo" \
    -d 'VX ZUVE' "$documents/vx-zuve.gdmo" -d 'VX Nerve Center' "$documents/vx-nerve-center.gdmo" \
    -d 'VX Annotation' "$documents/vx-annotation.gdmo" -d 'VX Data Collector' "$documents/vx-data-collector.gdmo" \
    -d 'VX Topology' "$documents/vx-topology.gdmo" \
    >>"$tmp/load.err" 2>&1 ||
    show_log "the documents of the ZUZ server's classes did not load" load
# The attributes that name the applications' objects (vxApplicationID, vxSpecialEvents),
# from the engine host's test document while no document of the platform defines them.
if ! grep -qs '^vxApplicationID ATTRIBUTE' "$documents"/*.gdmo; then
    "$bin/vx_mdr_load" -to "127.0.0.1:$mdr_port" -d 'VX Engine Host Test' "$host_test_gdmo" >>"$tmp/load.err" 2>&1 ||
        show_log "the application objects' attributes did not load" load
fi
# "VX Access Control" with the templates of Rec. X.741 it refers to; the ZUZ server's
# start shows whether the labels it needs are there.
"$bin/vx_demo" access-document "$documents" "$standards" "$tmp/vx-access-control.gdmo" ||
    { echo "demo: cannot write the access-control document" >&2; exit 1; }
"$bin/vx_mdr_load" -to "127.0.0.1:$mdr_port" -d 'VX Access Control' "$tmp/vx-access-control.gdmo" \
    >>"$tmp/load.err" 2>&1 || show_log "the access-control document did not load" load
# The shared-object, map and collection documents, whose bindings name "VX GMI"'s classes.
"$bin/vx_mdr_load" -to "127.0.0.1:$mdr_port" -d 'Connection Manager Document' "$documents/connection-manager.gdmo" \
    -d 'VX Map' "$documents/vx-map.gdmo" -d 'VX Collection' "$documents/vx-collection.gdmo" >>"$tmp/load.err" 2>&1 ||
    show_log "the shared-object, map and collection documents did not load" load
# The stand-in's FDN table, where the 3GPP adapter enters itself.
"$bin/vx_mdr_load" -to "127.0.0.1:$mdr_port" -d 'VX MPA' "$documents/vx-mpa.gdmo" >>"$tmp/load.err" 2>&1 ||
    show_log "the document VX MPA did not load" load
echo "demo: vx_mdr holds X.721, X.723, VX GMI, OP1 Library Vol. 4, VX Access Control and the other platform documents"

# The stand-in, with its access-control data; the user alice may run vx_zuz, vx_demo,
# vx_datad and vx_apptk_demo, the applications' account (APP_USER of
# scripts/app-account.sh) JmiDemo.
cookie=$("$bin/vx_demo" setup "$tmp" "${APP_USER:-$(id -un)}") || { echo "demo: vx_demo setup failed" >&2; exit 1; }
host_name=$(hostname)
login_port=$(free_port) || exit 1
zuz_port=$(free_port) || exit 1
zuz_debug=$(free_port) || exit 1
# The topology nodes the caller asks for ($topology_nodes, ids), each standing for this
# system, in the stand-in's fixture file: the identifiers of "VX Topology"'s naming
# attribute and set of managed objects, then per node its id (INTEGER) and the set
# { distinguishedName { { systemId name : "<host>" } } }, BER in hex.
fixtures=
if [[ -n ${topology_nodes:-} ]]; then
    fixtures=$tmp/fixtures
    python3 - "$host_name" $topology_nodes >"$fixtures" <<'PY' || { echo "demo: cannot write the topology fixture" >&2; exit 1; }
import sys
def tlv(tag, body):
    n = len(body)
    size = bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82]) + n.to_bytes(2, "big")
    return bytes([tag]) + size + body
host = sys.argv[1].encode()
system = tlv(0x30, tlv(0x06, bytes([0x59, 3, 2, 7, 4])) + tlv(0x19, host))
objects = tlv(0x31, tlv(0xA2, tlv(0x31, system)))
print("node-attributes 1.3.6.1.4.1.32473.2.2.2.40.7.1 1.3.6.1.4.1.32473.2.2.2.40.7.2")
for node in sys.argv[2:]:
    n = int(node)
    print("node", tlv(0x02, n.to_bytes((n.bit_length() + 8) // 8, "big", signed=True)).hex().upper(), objects.hex().upper())
PY
fi
# The platform's version, which the stand-in's name server enters (and vx_zuz reads), in
# $VX_MIS_HOME/.version.
mkdir -p "$tmp/home" && echo "3.0 (demo)" >"$tmp/home/.version" ||
    { echo "demo: cannot write the platform's version" >&2; exit 1; }
mkfifo "$tmp/standin"
VX_MIS_HOME="$tmp/home" VX_MIS_FIXTURES="$fixtures" VX_MIS_PORT=0 VX_MIS_DEBUG_PORT=0 system="$host_name" VX_RUNTIME="$tmp" VX_MIS_DATA_FILE="$tmp/objects.ber" \
    VX_MDR_HOST=127.0.0.1 VX_MDR_PORT="$mdr_port" VX_LOGIN_SERVER_PORT="$login_port" \
    VX_ASN1_MODULE_DIR="$standards" VX_MIS_ZUZ_HOST=127.0.0.1 VX_ZUZ_DEFAULT_PORT="$zuz_port" \
    VX_MIS_LABELS=compiled VX_MIS_ROUTES='/2.9.3.2.7.4="sys" -> zuz; /1.3.6.1.4.1.32473.2.2.2.1.7.5=* -> zuz' \
    "$bin/vx_mis_standin" >"$tmp/standin" 2>"$tmp/standin.err" &
standin=$!
exec 5<"$tmp/standin"
mis_port=
mis_debug=
while read -r -t 30 -u 5 line; do
    case $line in
        "vx_mis port "*) mis_port=${line#vx_mis port } ;;
        "vx_mis debug port "*) mis_debug=${line#vx_mis debug port } ;;
        "vx_mis ready"*) break ;;
    esac
done
[[ -n $mis_port ]] || show_log "the stand-in did not start" standin
echo "demo: the stand-in vx_mis (pid $standin) serves on port $mis_port"

# vx_login, on its own password file.
mkfifo "$tmp/login"
VX_LOGIN_SERVER_PORT="$login_port" VX_LOGIN_STANDALONE=TRUE VX_LOGIN_PASSWORD_FILE="$tmp/passwd" \
    "$bin/vx_login" >"$tmp/login" 2>"$tmp/login.err" &
login=$!
exec 6<"$tmp/login"
started=
while read -r -t 30 -u 6 line; do
    [[ $line == "vx_login: listening on port"* ]] && { started=1; break; }
done
[[ -n $started ]] || show_log "vx_login did not start" login
echo "demo: vx_login (pid $login) listens on port $login_port"
# The environment of a program logged in as alice through the hand-off: VX_ACCESS_USER
# names the account the program runs as (APP_USER of scripts/app-account.sh, when the
# caller chose one), which must not be root: root logs in as itself and reads no hand-off.
login_env=(VX_ACCESS_USER="${APP_USER:-$(id -un)}" VX_ACCESS_EUSER=alice VX_ACCESS_HOST="$host_name"
           VX_ACCESS_COOKIE="$cookie" VX_LOGIN_SERVER_PORT="$login_port")

# The demonstration's filter: attribute value changes, except those of logs.
construct='or : { item : equality : { attributeId eventType , attributeValue globalForm : "Rec. X.721 | ISO/IEC 10165-2 : 1992" : attributeValueChange } , not : item : equality : { attributeId managedObjectClass , attributeValue globalForm : "Rec. X.721 | ISO/IEC 10165-2 : 1992" : log } }'

# mis_ask: a command on the stand-in's debug port.
# shellcheck source=mis-ask.sh
source "$(dirname "${BASH_SOURCE[0]}")/mis-ask.sh"
