#!/usr/bin/env python3
"""An outside reading of vx_mdr's repository dumps, written apart from the server.

Each dump is parsed by `openssl asn1parse`; this script reads its structure lines and
takes the content octets from the dump itself. Input lines are "<kind> <label> <hex>"
(kind class, package, attribute, namebinding, action, notification or namebindings, the
last being the name bindings of a class); a reply "800101" is a failed dump and is left
out. Prints, sorted, in the form of gdmo_outside_listing.py:

  class <label> oid=<oid> derived=[..] packages=[..] conditional=[..]
  package <label> oid=<oid> attributes=[label:flags ..] actions=[..] notifications=[..]
  attribute <label> oid=<oid> syntax=<Module.Type> matches=<flags>
  namebinding <label> oid=<oid> subordinate=<label> superior=<label> naming=<label> flags=<flags>
  oid <dotted> <label>                (one per name pair of a dump that carries an OID)
  boundunder <class> <binding> superior=<label> naming=<label> flags=<flags>

A dump may start with several name pairs (an entry that several documents registered
under one OID): every leading PrintableString and [1] pair is a name.

usage: mdr_dump_reader.py dumps.txt
"""
import os
import re
import subprocess
import sys
import tempfile

LINE = re.compile(r'^\s*(\d+):d=\s*(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+)\s+(cons|prim):\s+(.*?)\s*(?::.*)?$')


class Node:
    def __init__(self, data, off, hl, length, cons, tag):
        self.data, self.off, self.hl, self.length, self.cons, self.tag = data, off, hl, length, cons, tag
        self.kids = []

    def content(self):
        return self.data[self.off + self.hl:self.off + self.hl + self.length]

    def text(self):
        return self.content().decode('latin-1')

    def is_tag(self, name):
        return self.tag.replace(' ', '') == name.replace(' ', '')


def parse(data):
    """The tree of one BER value, as openssl asn1parse reads it."""
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    try:
        out = subprocess.run(['openssl', 'asn1parse', '-inform', 'DER', '-in', path],
                             capture_output=True, text=True, encoding='latin-1')
    finally:
        os.unlink(path)
    if out.returncode != 0:
        raise ValueError('openssl asn1parse: ' + out.stderr.strip())
    root, stack = None, []
    for line in out.stdout.splitlines():
        m = LINE.match(line)
        if not m:
            raise ValueError('unread line: ' + line)
        off, depth, hl, length = (int(m.group(i)) for i in range(1, 5))
        node = Node(data, off, hl, length, m.group(5) == 'cons', m.group(6))
        del stack[depth:]
        if depth == 0:
            root = node
        else:
            stack[-1].kids.append(node)
        stack.append(node)
    if root is None or root.off + root.hl + root.length != len(data):
        raise ValueError('not one value')
    return root


def oid_text(octets):
    arcs, v = [], 0
    for b in octets:
        v = (v << 7) | (b & 0x7f)
        if not b & 0x80:
            arcs.append(v)
            v = 0
    if v or not arcs:
        raise ValueError('bad OID')
    first = min(arcs[0] // 40, 2)
    return '.'.join(str(a) for a in [first, arcs[0] - 40 * first] + arcs[1:])


def unsigned(octets):
    return int.from_bytes(octets, 'big') if octets else 0


def names(seq):
    """The leading name pairs of a SEQUENCE's components, and the rest."""
    kids, out = list(seq.kids), []
    while len(kids) >= 2 and kids[0].is_tag('PRINTABLESTRING') and kids[1].is_tag('cont [ 1 ]'):
        out.append((kids[0].text(), kids[1].text()))
        kids = kids[2:]
    if not out:
        raise ValueError('no name')
    return out, kids


def refs(node):
    return [names(r)[0][0][1] for r in node.kids]


def take(kids, tag):
    if kids and kids[0].is_tag(tag):
        return kids.pop(0)
    return None


def read(kind, label, data, lines, oid_labels, bound):
    root = parse(data)
    if kind == 'namebindings':
        for el in root.kids:
            nm, rest = names(el)
            sup, naming, nb, flags = rest
            bound.append((label, nm[0][1], oid_text(sup.content()), oid_text(naming.content()),
                          unsigned(flags.content())))
        return
    nm, kids = names(root)
    own = nm[0][1]
    oid = '-'
    if kind != 'namebinding':
        o = take(kids, 'cont [ 2 ]')
        if o is not None:
            oid = oid_text(o.content())
            for _, lab in nm:
                lines.add('oid %s %s' % (oid, lab))
            oid_labels[oid] = own
    if kind == 'class':
        take(kids, 'cont [ 2 ]')  # the standard-events word
        d, p, c = take(kids, 'cont [ 3 ]'), take(kids, 'cont [ 4 ]'), take(kids, 'cont [ 5 ]')
        lines.add('class %s oid=%s derived=[%s] packages=[%s] conditional=[%s]' % (
            own, oid, ' '.join(refs(d) if d else []), ' '.join(refs(p)), ' '.join(refs(c) if c else [])))
    elif kind == 'package':
        attrs = []
        for e in take(kids, 'cont [ 3 ]').kids:
            (_, lab), rest = names(e)[0][0], names(e)[1]
            props = take(rest, 'cont [ 2 ]')
            attrs.append('%s:%02x' % (lab, unsigned(props.content()) if props else 0))
        a, n = take(kids, 'cont [ 6 ]'), take(kids, 'cont [ 7 ]')
        lines.add('package %s oid=%s attributes=[%s] actions=[%s] notifications=[%s]' % (
            own, oid, ' '.join(attrs), ' '.join(refs(a) if a else []), ' '.join(refs(n) if n else [])))
    elif kind == 'attribute':
        syntax, matches = kids[0], kids[1]
        if syntax.is_tag('cont [ 17 ]') and len(syntax.kids) == 2:
            text = '%s.%s' % (syntax.kids[0].text(), syntax.kids[1].text())
        else:
            text = syntax.tag
        lines.add('attribute %s oid=%s syntax=%s matches=%02x' % (own, oid, text, unsigned(matches.content())))
    elif kind == 'namebinding':
        sup, sub, naming, nb, flags = kids
        lines.add(('namebinding', own, oid_text(nb.content()), oid_text(sub.content()), oid_text(sup.content()),
                   oid_text(naming.content()), unsigned(flags.content())))
        lines.add('oid %s %s' % (oid_text(nb.content()), own))


def main(argv):
    lines, oid_labels, bound = set(), {}, []
    for line in open(argv[0]):
        if not line.strip() or line.startswith('#'):
            continue
        kind, label, hexed = line.split()
        if hexed == '800101':
            continue
        try:
            read(kind, label, bytes.fromhex(hexed), lines, oid_labels, bound)
        except (ValueError, IndexError, AttributeError, TypeError) as e:
            print('unreadable %s %s: %s' % (kind, label, e))
    out = []
    for l in lines:
        if isinstance(l, tuple):
            _, own, oid, sub, sup, naming, flags = l
            l = 'namebinding %s oid=%s subordinate=%s superior=%s naming=%s flags=%02x' % (
                own, oid, oid_labels.get(sub, sub), oid_labels.get(sup, sup), oid_labels.get(naming, naming), flags)
        out.append(l)
    for cls, nb, sup, naming, flags in bound:
        out.append('boundunder %s %s superior=%s naming=%s flags=%02x' % (
            cls, nb, oid_labels.get(sup, sup), oid_labels.get(naming, naming), flags))
    for l in sorted(out):
        print(l)


if __name__ == '__main__':
    main(sys.argv[1:])
