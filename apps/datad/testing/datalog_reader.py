#!/usr/bin/env python3
"""An independent reader of the data-collector daemon's data logs and report logs.

Reads the file named on the command line and checks it: the header's six NUL-terminated
strings (maximum size, 15 blanks, mode "a" or "r+", 3 blanks (2 once "r+" took the
first), the end offset, blanks and "-DON'T MODIFY THIS FILE\\n"); every string of the
record area filler (blanks, tabs and newlines only), a record beginning "Logging Time : "
(and holding it nowhere else) and ending with a newline, or a string that was never
committed: one whose first byte is a blank (a ring record goes in with a blank for its
first character, which goes in last; an older record being blanked loses its first
character first). Such a string is skipped and listed by its offset under "uncommitted".
Any other string is a record that was committed and then cut (or merged with another):
the file is broken. The end offset lies within the area and at a string's start; the
records' times never go back. In a log that has not wrapped, what lies past the end
offset is a record that never completed: it is not read, and its offset (the end offset)
is listed under "uncommitted" when it holds more than filler. Prints the records in order,
oldest first, as JSON, and exits 0; on a broken file prints why on standard error and
exits 1.

A file beginning "#REPORTLOG-1\\n" is read as a report log: record lines of twelve
fields ("D", two double quotes, an address, a number, an address, four numbers, "0", "0",
"0" or "64") and the object's row, which holds no second record's fields; the lines'
times (field 8) never going back. A last line without its newline was never committed:
it is skipped and listed by its line number under "uncommitted". Any other line that is
not such a record line is a committed line that was cut or merged: the file is broken.

With several files, each gets one JSON line (with "file", and "error" for a broken one),
and the exit status is 1 when any is broken. With "--brief" first, a record longer than
300 characters is printed as its first and last 150 with "..." between.
"""
import json
import re
import sys
import time

MARKER = b"-DON'T MODIFY THIS FILE\n"


class Broken(Exception):
    pass


def fail(why):
    raise Broken(why)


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


RECORD_FIELDS = re.compile(rb'D "" \S+ \d+ \S+ \d+ \d+ (\d+) \d+ 0 0 (?:0|64) ')


def read_report(data):
    lines = data[len(b"#REPORTLOG-1\n"):].split(b"\n")
    records = []
    uncommitted = []
    if lines[-1] != b"":
        # A last line whose write never completed.
        uncommitted.append(len(lines) + 1)
    last = None
    for n, line in enumerate(lines[:-1], 2):
        m = RECORD_FIELDS.match(line)
        if not m or RECORD_FIELDS.search(line, m.end()):
            fail("line %d is a record cut or merged with another: %r" % (n, line[:80]))
        now = int(m.group(1))
        if last is not None and now < last:
            fail("line %d goes back in time (%d after %d)" % (n, now, last))
        last = now
        records.append(line.decode("utf-8", "replace"))
    return {"kind": "report", "records": records, "uncommitted": uncommitted}


def logging_time(record):
    """The record's time in seconds, None when it is not spelled as the daemon does."""
    text = record[len(b"Logging Time : "):].split(b"\n", 1)[0].decode("ascii", "replace")
    try:
        return time.mktime(time.strptime(text, "%m/%d/%y %H:%M:%S"))
    except ValueError:
        return None


def read(data):
    if data.startswith(b"#REPORTLOG-1\n"):
        return read_report(data)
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
        # Past the end offset: a record whose write never completed.
        area = strings_between(data, first, end)
    else:
        # The ring: the strings from the end offset to the end of the file are the oldest.
        older = strings_between(data, end, len(data))
        newer = strings_between(data, first, end)
        area = older + newer
    records = []
    uncommitted = []
    last = None
    for off, s in area:
        if is_filler(s):
            continue
        if s.startswith(b" "):
            # Never committed: a record whose first character has not gone in, or an
            # older one whose blanking began.
            uncommitted.append(off)
            continue
        if not s.startswith(b"Logging Time : ") or not s.endswith(b"\n") or s.find(b"Logging Time : ", 1) >= 0:
            fail("the record at %d was committed and then cut or merged: %r" % (off, s[:60]))
        t = logging_time(s)
        if t is not None and last is not None and t < last:
            fail("record at %d is older than the one before it: %r" % (off, s[:60]))
        last = t if t is not None else last
        records.append(s.decode("utf-8", "replace"))
    if mode == b"a" and not is_filler(data[end:].replace(b"\0", b"")):
        # A record written past the end offset whose pass never moved it.
        uncommitted.append(end)
    return {"maximum": maximum, "mode": mode.decode(), "end": end, "first": first, "records": records, "uncommitted": uncommitted}


def shorten(out):
    out["records"] = [r if len(r) <= 300 else r[:150] + "..." + r[-150:] for r in out["records"]]
    return out


def main():
    args = sys.argv[1:]
    brief = bool(args) and args[0] == "--brief"
    if brief:
        args = args[1:]
    if not args:
        sys.stderr.write("usage: datalog_reader.py [--brief] FILE...\n")
        sys.exit(2)
    read_one = (lambda data: shorten(read(data))) if brief else read
    if len(args) == 1:
        try:
            out = read_one(open(args[0], "rb").read())
        except Broken as why:
            sys.stderr.write("datalog_reader: %s\n" % why)
            sys.exit(1)
        json.dump(out, sys.stdout)
        sys.stdout.write("\n")
        return
    broken = False
    for name in args:
        try:
            out = read_one(open(name, "rb").read())
        except Broken as why:
            out = {"error": str(why)}
            broken = True
        out["file"] = name
        json.dump(out, sys.stdout)
        sys.stdout.write("\n")
    sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()
