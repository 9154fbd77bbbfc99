#!/usr/bin/env python3
"""An independent reader of the data-collector daemon's data logs.

Reads the file named on the command line and checks it: the header's six NUL-terminated
strings (maximum size, 15 blanks, mode "a" or "r+", 3 blanks (2 once "r+" took the
first), the end offset, blanks and "-DON'T MODIFY THIS FILE\\n"); every string of the
record area either filler (blanks, tabs and newlines only) or a record beginning
"Logging Time : " and ending with a newline; the end offset within the area and at a
string's start. Prints the records in order, oldest first, as JSON, and exits 0; on a
broken file prints why on standard error and exits 1.
"""
import json
import sys

MARKER = b"-DON'T MODIFY THIS FILE\n"


def fail(why):
    sys.stderr.write("datalog_reader: %s\n" % why)
    sys.exit(1)


def strings_between(data, start, stop):
    """The NUL-terminated strings of data[start:stop], each with its offset."""
    out = []
    at = start
    while at < stop:
        nul = data.find(b"\0", at, stop)
        if nul < 0:
            fail("a string at %d has no NUL before %d" % (at, stop))
        out.append((at, data[at:nul]))
        at = nul + 1
    return out


def is_filler(s):
    return all(c in b" \t\n" for c in s)


def main():
    if len(sys.argv) != 2:
        fail("usage: datalog_reader.py FILE")
    data = open(sys.argv[1], "rb").read()
    header = []
    at = 0
    for _ in range(6):
        nul = data.find(b"\0", at)
        if nul < 0:
            fail("the header has fewer than six strings")
        header.append(data[at:nul])
        at = nul + 1
    first = at
    size_s, blanks15, mode, blanks3, end_s, tail = header
    if not size_s.isdigit():
        fail("maximum size %r is not a number" % size_s)
    maximum = int(size_s)
    n = len(size_s)
    if blanks15 != b" " * 15:
        fail("second string is not 15 blanks")
    if mode not in (b"a", b"r+"):
        fail("mode %r" % mode)
    if blanks3 != (b"   " if mode == b"a" else b"  "):
        fail("fourth string %r does not fit mode %r" % (blanks3, mode))
    if not end_s.isdigit():
        fail("end offset %r is not a number (a seventh string?)" % end_s)
    if not tail.endswith(MARKER) or not is_filler(tail[: -len(MARKER)]):
        fail("sixth string %r is not the marker" % tail)
    if first != n + 68:
        fail("first record at %d, not %d" % (first, n + 68))
    end = int(end_s)
    if not first <= end <= min(len(data), maximum + 1):
        fail("end offset %d outside [%d, %d]" % (end, first, min(len(data), maximum + 1)))
    if len(data) > maximum + 1:
        fail("file of %d bytes passes its maximum %d" % (len(data), maximum))
    if mode == b"a":
        if end != len(data):
            fail("mode a: end offset %d is not the end of the file (%d)" % (end, len(data)))
        area = strings_between(data, first, end)
    else:
        # The ring: the strings from the end offset to the end of the file are the oldest.
        older = strings_between(data, end, len(data))
        newer = strings_between(data, first, end)
        area = older + newer
    records = []
    for off, s in area:
        if is_filler(s):
            continue
        if not s.startswith(b"Logging Time : ") or not s.endswith(b"\n"):
            fail("string at %d is neither filler nor a record: %r" % (off, s[:60]))
        records.append(s.decode("utf-8", "replace"))
    json.dump({"maximum": maximum, "mode": mode.decode(), "end": end, "first": first, "records": records},
              sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
