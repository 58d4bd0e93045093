"""Reading tables out of the AV1 standard's markdown text (v1.0.0 with
Errata 1, ../shared/standards/av1-spec/), shared by the gen_av1_*.py table
generators.

A table is a C-like brace initializer ("Name[ a ][ b ] = { {1, 2}, ... }").
Entries are integers, symbols the caller names, products ("128*128") and
sums ("SIG_COEF_CONTEXTS_2D + 5"); entries parted by whitespace alone (a
comma the text misses) are separate entries; "//" comments are skipped.
Every generator records per table the value count, the sum and the 32-bit
FNV-1a hash of the values, each taken as a 32-bit little-endian
two's-complement integer.
"""
import os
import re
import sys


def spec_folder():
    """The av1-spec folder: the generator's first argument, else the shared
    standards folder beside the source tree."""
    if len(sys.argv) > 1:
        return sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "shared", "standards", "av1-spec")


def output_path(default_name):
    """The generator's second argument, else the AV1 codec folder's file."""
    if len(sys.argv) > 2:
        return sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "velmo", "VClasses", "Image", "AV1", default_name)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def fnv1a(values):
    h = 0x811C9DC5
    for v in values:
        for b in (v & 0xFFFFFFFF).to_bytes(4, "little"):
            h ^= b
            h = (h * 0x01000193) & 0xFFFFFFFF
    return h


def parse_initializer(text, start, symbols=None):
    """Parses the brace initializer at text[start] ('{'). Returns (nested
    lists of ints, index after the closing brace)."""
    symbols = symbols if symbols is not None else {}
    pos = start

    def value(tok):
        tok = tok.strip()
        if tok in symbols:
            return symbols[tok]
        total = 0
        for term in tok.split("+"):
            prod = 1
            for f in term.split("*"):
                f = f.strip()
                prod *= symbols[f] if f in symbols else int(f, 0)
            total += prod
        return total

    def node():
        nonlocal pos
        assert text[pos] == "{"
        pos += 1
        items = []
        tok = ""
        while True:
            c = text[pos]
            if c == "{":
                items.append(node())
                continue
            if text.startswith("//", pos):
                pos = text.index("\n", pos)
                continue
            if c in ",}":
                # Entries parted by whitespace alone are separate entries
                # (a comma the text misses); sums keep their spaces.
                t = re.sub(r"\s*([+*])\s*", r"\1", tok.strip())
                for part in t.split():
                    items.append(value(part))
                tok = ""
                pos += 1
                if c == "}":
                    return items
                continue
            tok += c
            pos += 1

    tree = node()
    return tree, pos


def shape_of(tree):
    if not isinstance(tree, list):
        return ()
    inner = {shape_of(t) for t in tree}
    if len(inner) != 1:
        raise SystemExit("ragged table")
    return (len(tree),) + inner.pop()


def flatten(tree):
    if not isinstance(tree, list):
        return [tree]
    out = []
    for t in tree:
        out += flatten(t)
    return out


def initializer_after(lines, index, symbols=None):
    """The initializer of the declaration on lines[index] (0-based): the
    first brace after its '='."""
    offset = sum(len(l) + 1 for l in lines[:index])
    text = "\n".join(lines)
    tree, _ = parse_initializer(text, text.index("{", text.index("=", offset)), symbols)
    return tree


def tables_in(path, first, last, pattern, symbols=None):
    """(name, line, nested values) of every table whose declaration matches
    pattern between lines first and last (1-based, inclusive)."""
    lines = read_lines(path)
    offsets = [0]
    for l in lines:
        offsets.append(offsets[-1] + len(l) + 1)
    text = "\n".join(lines)
    out = []
    for i in range(first - 1, min(last, len(lines))):
        m = re.match(pattern, lines[i])
        if not m:
            continue
        eq = text.index("=", offsets[i])
        brace = text.index("{", eq)
        tree, _ = parse_initializer(text, brace, symbols)
        out.append((m.group(1), i + 1, tree))
    return out


def the_table(lines, pattern, name, symbols=None):
    """(line, nested values) of the one table whose declaration matches
    pattern anywhere in lines; fails unless there is exactly one."""
    found = [i for i, l in enumerate(lines) if re.match(pattern, l)]
    if len(found) != 1:
        raise SystemExit("%s: %d declarations found" % (name, len(found)))
    return found[0] + 1, initializer_after(lines, found[0], symbols)
