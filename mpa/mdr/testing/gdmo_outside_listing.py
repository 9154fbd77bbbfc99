#!/usr/bin/env python3
"""An outside reading of GDMO documents, written apart from vx_mdr_load and vx_mdr.

Reads GDMO files and the ASN.1 texts of their modules and prints one line per class,
package, attribute and name binding, and one per registered OID, sorted:

  class <label> oid=<oid> derived=[..] packages=[..] conditional=[..]
  package <label> oid=<oid> attributes=[label:flags ..] actions=[..] notifications=[..]
  attribute <label> oid=<oid> syntax=<Module.Type>|derived=<label> matches=<flags>
  namebinding <label> oid=<oid> subordinate=<label>[+] superior=<label>[+] naming=<label> flags=<flags>
  oid <dotted> <label>

Labels stand without their documents. Flags are hexadecimal: attribute properties GET 02,
REPLACE 04, ADD 08, REMOVE 10, REPLACE-WITH-DEFAULT 01; MATCHES FOR Equality 01, Ordering
02, Substrings 04, Set-Comparison 08, Set-Intersection 10; name bindings CREATE 01,
WITH-REFERENCE-OBJECT 02, WITH-AUTOMATIC-INSTANCE-NAMING 04, DELETE 08,
ONLY-IF-NO-CONTAINED-OBJECTS 10, DELETES-CONTAINED-OBJECTS 20, superior AND SUBCLASSES 40,
subordinate AND SUBCLASSES 80 (CREATE is assumed, as the loader does).

usage: gdmo_outside_listing.py --asn a.asn [--asn b.asn ...] doc.gdmo [doc.gdmo ...]
"""
import re
import sys

TOKEN = re.compile(r'''
    (?P<space>\s+)
  | (?P<comment>--.*?(--|$))
  | (?P<text>"[^"]*"|![^!]*!)
  | (?P<word>[A-Za-z0-9][A-Za-z0-9.\-]*)
  | (?P<punct>[;,{}():])
''', re.X | re.M | re.S)


def tokens(text):
    out, i = [], 0
    while i < len(text):
        m = TOKEN.match(text, i)
        if not m:
            raise SystemExit('cannot read at %r' % text[i:i + 40])
        i = m.end()
        kind = m.lastgroup
        if kind in ('space', 'comment'):
            continue
        value = m.group(kind)
        if kind == 'word':
            value = value.rstrip('.-')
        out.append((kind, value))
    return out


def templates_part(text):
    """The text before the document's ASN.1 modules."""
    m = re.search(r'^--< ASN1\.', text, re.M)
    return text[:m.start()] if m else text


# ---------------------------------------------------------------------------
# ASN.1 object identifier values

FIRST_ARCS = {'itu-t': 0, 'ccitt': 0, 'iso': 1, 'joint-iso-itu-t': 2, 'joint-iso-ccitt': 2}


def asn_values(paths):
    values = {}
    for path in paths:
        text = re.sub(r'--.*?(--|$)', ' ', open(path, encoding='latin-1').read(), flags=re.M)
        for m in re.finditer(r'([a-z][A-Za-z0-9-]*)\s+OBJECT\s+IDENTIFIER\s*::=\s*\{([^}]*)\}', text):
            values.setdefault(m.group(1), m.group(2))
    return values


def resolve(arcs_text, values, depth=0):
    out = []
    for i, arc in enumerate(re.findall(r'[A-Za-z][A-Za-z0-9-]*\(\d+\)|\d+|[A-Za-z][A-Za-z0-9-]*', arcs_text)):
        m = re.match(r'[A-Za-z][A-Za-z0-9-]*\((\d+)\)$', arc)
        if m:
            out.append(int(m.group(1)))
        elif arc.isdigit():
            out.append(int(arc))
        elif i == 0 and arc in FIRST_ARCS:
            out.append(FIRST_ARCS[arc])
        elif arc in values and depth < 20:
            sub = resolve(values[arc], values, depth + 1)
            if sub is None:
                return None
            out.extend(sub)
        else:
            return None
    return out


# ---------------------------------------------------------------------------
# GDMO

class Reader:
    def __init__(self, values):
        self.values = values
        self.lines = set()

    def oid(self, label, text):
        if text is None:
            return '-'
        arcs = resolve(text.strip().strip('{}'), self.values)
        dotted = '.'.join(str(a) for a in arcs) if arcs else '?'
        self.lines.add('oid %s %s' % (dotted, label))
        return dotted

    # token helpers
    def peek(self, k=0):
        j = self.i + k
        return self.t[j] if j < len(self.t) else ('end', '')

    def at(self, *words):
        return all(self.peek(k) == ('word', w) for k, w in enumerate(words))

    def take(self, *words):
        if self.at(*words):
            self.i += len(words)
            return True
        return False

    def next(self):
        tok = self.peek()
        self.i += 1
        return tok

    def expect(self, p):
        tok = self.next()
        if tok != ('punct', p):
            raise SystemExit('expected %s, got %r near %r' % (p, tok, self.t[self.i - 5:self.i + 3]))

    def ref(self):
        tok = self.next()
        if tok[0] == 'text':
            self.expect(':')
            tok = self.next()
        return tok[1]

    def items(self, item):
        if self.peek() == ('punct', ';'):
            self.i += 1
            return
        while True:
            item()
            if self.peek() == ('punct', ','):
                self.i += 1
                continue
            self.expect(';')
            return

    def value_text(self):
        parts, depth = [], 0
        while True:
            tok = self.peek()
            if tok[0] == 'end' or (depth == 0 and tok == ('punct', ';')):
                break
            if tok == ('punct', '{'):
                depth += 1
            if tok == ('punct', '}'):
                depth -= 1
            parts.append(tok[1])
            self.i += 1
        return re.sub(r'\s*\)', ')', re.sub(r'\s*\(\s*', '(', ' '.join(parts)))

    def read(self, text):
        self.t = tokens(templates_part(text))
        self.i = 0
        while self.peek()[0] != 'end':
            if self.take('MODULE'):
                if self.peek()[0] == 'text':
                    self.i += 1
                if self.peek() == ('punct', '{'):
                    while self.next() != ('punct', '}'):
                        pass
                continue
            if self.at('END'):
                self.i += 1
                continue
            label = self.next()[1]
            self.template(label)

    def template(self, label):
        if self.take('MANAGED', 'OBJECT', 'CLASS'):
            return self.mo_class(label)
        if self.take('NAME', 'BINDING'):
            return self.binding(label)
        if self.take('ATTRIBUTE', 'GROUP'):
            while not self.take('REGISTERED', 'AS'):
                self.i += 1
            self.value_text()
            self.expect(';')
            return
        for kind, fn in (('PACKAGE', self.package), ('PARAMETER', self.other), ('ATTRIBUTE', self.attribute),
                         ('BEHAVIOUR', self.behaviour), ('ACTION', self.other), ('NOTIFICATION', self.other)):
            if self.take(kind):
                return fn(label)
        raise SystemExit('unknown template after %s: %r' % (label, self.peek()))

    def ending(self):
        """The end of a template: its registration text or None."""
        if self.take('REGISTERED', 'AS'):
            v = self.value_text()
            self.expect(';')
            return v
        self.expect(';')
        return None

    def behaviour(self, label):
        self.take('DEFINED', 'AS')
        self.next()
        self.expect(';')

    def behaviours(self):
        def item():
            lab = self.ref()
            if self.take('BEHAVIOUR'):
                self.behaviour(lab)
        self.items(item)

    def other(self, label):
        # PARAMETER, ACTION, NOTIFICATION: only their registrations and inline behaviours.
        while not (self.at('REGISTERED', 'AS') or self.peek() == ('punct', ';')):
            if self.take('BEHAVIOUR'):
                self.behaviours()
                continue
            while self.next() != ('punct', ';'):  # one clause
                pass
        self.oid(label, self.ending())

    def mo_class(self, label):
        derived, packages, conditional = [], [], []
        while True:
            if self.take('DERIVED', 'FROM'):
                self.items(lambda: derived.append(self.ref()))
            elif self.take('CHARACTERIZED', 'BY'):
                inline = []
                def item():
                    lab = self.ref()
                    if self.take('PACKAGE'):
                        self.package(lab)
                        inline.append(lab)
                    packages.append(lab)
                # An inline package last in the clause may close the clause with its own
                # ";" when CONDITIONAL PACKAGES follows (X.741's "! ;;;").
                if self.peek() == ('punct', ';'):
                    self.i += 1
                else:
                    while True:
                        item()
                        if self.peek() == ('punct', ','):
                            self.i += 1
                            continue
                        if not (inline and inline[-1] == packages[-1] and self.at('CONDITIONAL', 'PACKAGES')):
                            self.expect(';')
                        break
            elif self.take('CONDITIONAL', 'PACKAGES'):
                def item():
                    lab = self.ref()
                    if self.take('PACKAGE'):
                        self.package(lab)
                    self.take('PRESENT', 'IF')
                    self.next()
                    conditional.append(lab)
                self.items(item)
            else:
                reg = self.ending()
                break
        self.lines.add('class %s oid=%s derived=[%s] packages=[%s] conditional=[%s]' % (
            label, self.oid(label, reg), ' '.join(derived), ' '.join(packages), ' '.join(conditional)))

    def package(self, label):
        attrs, actions, notifs = [], [], []
        props = {'GET': 0x02, 'REPLACE': 0x04, 'ADD': 0x08, 'REMOVE': 0x10, 'GET-REPLACE': 0x06,
                 'ADD-REMOVE': 0x18, 'REPLACE-WITH-DEFAULT': 0x01}
        while True:
            if self.take('BEHAVIOUR'):
                self.behaviours()
            elif self.take('ATTRIBUTE', 'GROUPS'):
                while self.next() != ('punct', ';'):
                    pass
            elif self.take('ATTRIBUTES'):
                def item():
                    lab, flags = self.ref(), 0
                    while self.peek()[0] in ('word', 'text'):
                        w = self.peek()[1]
                        if w in props:
                            flags |= props[w]
                            self.i += 1
                        elif self.take('DEFAULT', 'VALUE') or self.take('INITIAL', 'VALUE'):
                            if self.take('DERIVATION', 'RULE'):
                                self.ref()
                            else:
                                self.i += 1
                        elif self.take('PERMITTED', 'VALUES') or self.take('REQUIRED', 'VALUES'):
                            self.i += 1
                        else:
                            self.ref()  # a parameter
                    attrs.append('%s:%02x' % (lab, flags))
                self.items(item)
            elif self.take('ACTIONS') or self.take('NOTIFICATIONS'):
                target = actions if self.t[self.i - 1][1] == 'ACTIONS' else notifs
                def item():
                    target.append(self.ref())
                    while self.peek()[0] in ('word', 'text'):
                        self.ref()
                self.items(item)
            else:
                reg = self.ending()
                break
        self.lines.add('package %s oid=%s attributes=[%s] actions=[%s] notifications=[%s]' % (
            label, self.oid(label, reg), ' '.join(attrs), ' '.join(actions), ' '.join(notifs)))

    def attribute(self, label):
        syntax, matches = '-', 0
        rules = {'equality': 0x01, 'ordering': 0x02, 'substrings': 0x04, 'set-comparison': 0x08,
                 'set-intersection': 0x10}
        while True:
            if self.take('DERIVED', 'FROM'):
                syntax = 'derived=' + self.ref()
                self.expect(';')
            elif self.take('WITH', 'ATTRIBUTE', 'SYNTAX'):
                syntax = 'syntax=' + self.next()[1]
                self.expect(';')
            elif self.take('MATCHES', 'FOR'):
                def item():
                    nonlocal matches
                    matches |= rules[self.next()[1].lower()]
                self.items(item)
            elif self.take('BEHAVIOUR'):
                self.behaviours()
            elif self.take('PARAMETERS'):
                self.items(self.ref)
            else:
                reg = self.ending()
                break
        self.lines.add('attribute %s oid=%s %s matches=%02x' % (label, self.oid(label, reg), syntax, matches))

    def binding(self, label):
        sub = sup = naming = '-'
        flags = 0x01
        while True:
            if self.take('SUBORDINATE', 'OBJECT', 'CLASS'):
                sub = self.ref()
                if self.take('AND', 'SUBCLASSES'):
                    flags |= 0x80
                self.expect(';')
            elif self.take('NAMED', 'BY', 'SUPERIOR', 'OBJECT', 'CLASS'):
                sup = self.ref()
                if self.take('AND', 'SUBCLASSES'):
                    flags |= 0x40
                self.expect(';')
            elif self.take('WITH', 'ATTRIBUTE'):
                naming = self.ref()
                self.expect(';')
            elif self.take('BEHAVIOUR'):
                self.behaviours()
            elif self.take('CREATE'):
                while self.peek() != ('punct', ';'):
                    w = self.next()[1]
                    flags |= {'WITH-REFERENCE-OBJECT': 0x02, 'WITH-AUTOMATIC-INSTANCE-NAMING': 0x04}.get(w, 0)
                self.expect(';')
            elif self.take('DELETE'):
                flags |= 0x08
                while self.peek() != ('punct', ';'):
                    w = self.next()[1]
                    flags |= {'ONLY-IF-NO-CONTAINED-OBJECTS': 0x10, 'DELETES-CONTAINED-OBJECTS': 0x20}.get(w, 0)
                self.expect(';')
            else:
                reg = self.ending()
                break
        self.lines.add('namebinding %s oid=%s subordinate=%s superior=%s naming=%s flags=%02x' % (
            label, self.oid(label, reg), sub, sup, naming, flags))


def main(argv):
    asn, docs = [], []
    args = iter(argv)
    for a in args:
        if a == '--asn':
            asn.append(next(args))
        else:
            docs.append(a)
    reader = Reader(asn_values(asn))
    for d in docs:
        reader.read(open(d, encoding='latin-1').read())
    for line in sorted(reader.lines):
        print(line)


if __name__ == '__main__':
    main(sys.argv[1:])
