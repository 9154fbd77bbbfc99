# Sourced by scripts/demo-platform.sh and scripts/ci.d/48-readme-by-hand.sh: mis_ask, a
# command on the stand-in's debug port ($mis_debug, the port the stand-in named).

# A command on the stand-in's debug port: its answer, read until it holds $2 on a whole
# line (at most 5 s), each line after the prefix $4; true when the answer holds $3.
mis_ask() {
    [[ -n $mis_debug ]] || { echo "demo: the stand-in gave no debug port" >&2; exit 1; }
    python3 - "$mis_debug" "$@" <<'PY'
import socket, sys
port, command, until, need = sys.argv[1:5]
prefix = sys.argv[5] if len(sys.argv) > 5 else ""
s = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
s.sendall(command.encode() + b"\n")
out = b""
try:
    while until.encode() not in out or not out.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        out += chunk
except socket.timeout:
    pass
sys.stdout.write("".join(prefix + l + "\n" for l in out.decode(errors="replace").splitlines()))
sys.exit(0 if need.encode() in out else 1)
PY
}
