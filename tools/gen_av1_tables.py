#!/usr/bin/env python3
"""Extracts the AV1 default CDF tables and a few small syntax tables from the
AV1 specification (v1.0.0 with Errata 1, markdown source).

Reads ../shared/standards/av1-spec/10.additional.tables.md (the "Default CDF
tables" section, lines 1217-5563) and 06.bitstream.syntax.md
(Segmentation_Feature_Bits/Signed/Max and Remap_Lr_Type), and writes
velmo/VClasses/Image/AVIF/VAv1CdfTables.inc.

Every table keeps the specification's own name and layout; the array shapes
come from the brace nesting of each initializer (the text's symbols section,
which would give them by name, is not in these files) and are checked against
the shapes the codec expects. Entries written as products ("128*128") are
evaluated. Symbolic entries take the values the codec uses: MAX_LOOP_FILTER
63; RESTORE_NONE 0, RESTORE_WIENER 1, RESTORE_SGRPROJ 2, RESTORE_SWITCHABLE 3.

For each table the output records its source file and line, its value count,
the sum of its values and the 32-bit FNV-1a hash of its values, each taken as
a 32-bit little-endian two's-complement integer; a unit test recomputes them.

Usage: tools/gen_av1_tables.py [av1-spec folder] [output file]
"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
spec = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "shared", "standards", "av1-spec")
dst = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, "..", "velmo", "VClasses", "Image", "AVIF", "VAv1CdfTables.inc")

TABLES_MD = "10.additional.tables.md"
SYNTAX_MD = "06.bitstream.syntax.md"
CDF_FIRST_LINE, CDF_LAST_LINE = 1217, 5563

SYMBOLS = {
    "MAX_LOOP_FILTER": 63,
    "RESTORE_NONE": 0, "RESTORE_WIENER": 1, "RESTORE_SGRPROJ": 2, "RESTORE_SWITCHABLE": 3,
}

# The shape of every default CDF table as the specification lays it out.
CDF_SHAPES = {
    "Default_Intra_Frame_Y_Mode_Cdf": (5, 5, 14),
    "Default_Y_Mode_Cdf": (4, 14),
    "Default_Uv_Mode_Cfl_Not_Allowed_Cdf": (13, 14),
    "Default_Uv_Mode_Cfl_Allowed_Cdf": (13, 15),
    "Default_Angle_Delta_Cdf": (8, 8),
    "Default_Intrabc_Cdf": (3,),
    "Default_Partition_W8_Cdf": (4, 5),
    "Default_Partition_W16_Cdf": (4, 11),
    "Default_Partition_W32_Cdf": (4, 11),
    "Default_Partition_W64_Cdf": (4, 11),
    "Default_Partition_W128_Cdf": (4, 9),
    "Default_Tx_8x8_Cdf": (3, 3),
    "Default_Tx_16x16_Cdf": (3, 4),
    "Default_Tx_32x32_Cdf": (3, 4),
    "Default_Tx_64x64_Cdf": (3, 4),
    "Default_Txfm_Split_Cdf": (21, 3),
    "Default_Filter_Intra_Mode_Cdf": (6,),
    "Default_Filter_Intra_Cdf": (22, 3),
    "Default_Segment_Id_Cdf": (3, 9),
    "Default_Segment_Id_Predicted_Cdf": (3, 3),
    "Default_Mv_Class0_Hp_Cdf": (3,),
    "Default_Mv_Hp_Cdf": (3,),
    "Default_Mv_Sign_Cdf": (3,),
    "Default_Mv_Bit_Cdf": (10, 3),
    "Default_Mv_Class0_Bit_Cdf": (3,),
    "Default_New_Mv_Cdf": (6, 3),
    "Default_Zero_Mv_Cdf": (2, 3),
    "Default_Ref_Mv_Cdf": (6, 3),
    "Default_Drl_Mode_Cdf": (3, 3),
    "Default_Is_Inter_Cdf": (4, 3),
    "Default_Comp_Mode_Cdf": (5, 3),
    "Default_Skip_Mode_Cdf": (3, 3),
    "Default_Skip_Cdf": (3, 3),
    "Default_Comp_Ref_Cdf": (3, 3, 3),
    "Default_Comp_Bwd_Ref_Cdf": (3, 2, 3),
    "Default_Single_Ref_Cdf": (3, 6, 3),
    "Default_Compound_Mode_Cdf": (8, 9),
    "Default_Interp_Filter_Cdf": (16, 4),
    "Default_Motion_Mode_Cdf": (22, 4),
    "Default_Mv_Joint_Cdf": (5,),
    "Default_Mv_Class_Cdf": (2, 12),
    "Default_Mv_Class0_Fr_Cdf": (2, 2, 5),
    "Default_Mv_Fr_Cdf": (2, 5),
    "Default_Palette_Y_Size_Cdf": (7, 8),
    "Default_Palette_Uv_Size_Cdf": (7, 8),
    "Default_Palette_Size_2_Y_Color_Cdf": (5, 3),
    "Default_Palette_Size_3_Y_Color_Cdf": (5, 4),
    "Default_Palette_Size_4_Y_Color_Cdf": (5, 5),
    "Default_Palette_Size_5_Y_Color_Cdf": (5, 6),
    "Default_Palette_Size_6_Y_Color_Cdf": (5, 7),
    "Default_Palette_Size_7_Y_Color_Cdf": (5, 8),
    "Default_Palette_Size_8_Y_Color_Cdf": (5, 9),
    "Default_Palette_Size_2_Uv_Color_Cdf": (5, 3),
    "Default_Palette_Size_3_Uv_Color_Cdf": (5, 4),
    "Default_Palette_Size_4_Uv_Color_Cdf": (5, 5),
    "Default_Palette_Size_5_Uv_Color_Cdf": (5, 6),
    "Default_Palette_Size_6_Uv_Color_Cdf": (5, 7),
    "Default_Palette_Size_7_Uv_Color_Cdf": (5, 8),
    "Default_Palette_Size_8_Uv_Color_Cdf": (5, 9),
    "Default_Palette_Y_Mode_Cdf": (7, 3, 3),
    "Default_Palette_Uv_Mode_Cdf": (2, 3),
    "Default_Delta_Q_Cdf": (5,),
    "Default_Delta_Lf_Cdf": (5,),
    "Default_Intra_Tx_Type_Set1_Cdf": (2, 13, 8),
    "Default_Intra_Tx_Type_Set2_Cdf": (3, 13, 6),
    "Default_Inter_Tx_Type_Set1_Cdf": (2, 17),
    "Default_Inter_Tx_Type_Set2_Cdf": (13,),
    "Default_Inter_Tx_Type_Set3_Cdf": (4, 3),
    "Default_Compound_Idx_Cdf": (6, 3),
    "Default_Comp_Group_Idx_Cdf": (6, 3),
    "Default_Compound_Type_Cdf": (22, 3),
    "Default_Inter_Intra_Cdf": (3, 3),
    "Default_Inter_Intra_Mode_Cdf": (3, 5),
    "Default_Wedge_Index_Cdf": (22, 17),
    "Default_Wedge_Inter_Intra_Cdf": (22, 3),
    "Default_Use_Obmc_Cdf": (22, 3),
    "Default_Comp_Ref_Type_Cdf": (5, 3),
    "Default_Uni_Comp_Ref_Cdf": (3, 3, 3),
    "Default_Cfl_Sign_Cdf": (9,),
    "Default_Cfl_Alpha_Cdf": (6, 17),
    "Default_Use_Wiener_Cdf": (3,),
    "Default_Use_Sgrproj_Cdf": (3,),
    "Default_Restoration_Type_Cdf": (4,),
    "Default_Txb_Skip_Cdf": (4, 5, 13, 3),
    "Default_Eob_Pt_16_Cdf": (4, 2, 2, 6),
    "Default_Eob_Pt_32_Cdf": (4, 2, 2, 7),
    "Default_Eob_Pt_64_Cdf": (4, 2, 2, 8),
    "Default_Eob_Pt_128_Cdf": (4, 2, 2, 9),
    "Default_Eob_Pt_256_Cdf": (4, 2, 2, 10),
    "Default_Eob_Pt_512_Cdf": (4, 2, 11),
    "Default_Eob_Pt_1024_Cdf": (4, 2, 12),
    "Default_Eob_Extra_Cdf": (4, 5, 2, 9, 3),
    "Default_Dc_Sign_Cdf": (4, 2, 3, 3),
    "Default_Coeff_Base_Eob_Cdf": (4, 5, 2, 4, 4),
    "Default_Coeff_Base_Cdf": (4, 5, 2, 42, 5),
    "Default_Coeff_Br_Cdf": (4, 5, 2, 21, 5),
}


def fnv1a(values):
    h = 0x811C9DC5
    for v in values:
        for b in (v & 0xFFFFFFFF).to_bytes(4, "little"):
            h ^= b
            h = (h * 0x01000193) & 0xFFFFFFFF
    return h


def parse_initializer(text, start):
    """Parses the brace initializer at text[start] ('{'). Returns (nested
    lists of ints, index after the closing brace)."""
    pos = start

    def value(tok):
        tok = tok.strip()
        if tok in SYMBOLS:
            return SYMBOLS[tok]
        prod = 1
        for f in tok.split("*"):
            f = f.strip()
            prod *= SYMBOLS[f] if f in SYMBOLS else int(f)
        return prod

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
            if c in ",}":
                if tok.strip():
                    items.append(value(tok))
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
    assert len(inner) == 1, "ragged table"
    return (len(tree),) + inner.pop()


def flatten(tree):
    if not isinstance(tree, list):
        return [tree]
    out = []
    for t in tree:
        out += flatten(t)
    return out


def tables_in(path, first, last, pattern):
    """(name, line, nested values) of every table whose declaration matches
    pattern between lines first and last (1-based, inclusive)."""
    lines = open(path, encoding="utf-8").read().split("\n")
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
        tree, _ = parse_initializer(text, brace)
        out.append((m.group(1), i + 1, tree))
    return out


def main():
    cdfs = tables_in(os.path.join(spec, TABLES_MD), CDF_FIRST_LINE, CDF_LAST_LINE, r"^(Default_\w+_Cdf)\s*\[")
    small = tables_in(os.path.join(spec, SYNTAX_MD), 1160, 1175, r"^(Segmentation_Feature_\w+)\s*\[")
    small += tables_in(os.path.join(spec, SYNTAX_MD), 1400, 1410, r"^(Remap_Lr_Type)\s*\[")

    names = [c[0] for c in cdfs]
    missing = set(CDF_SHAPES) - set(names)
    extra = set(names) - set(CDF_SHAPES)
    if missing or extra or len(names) != len(set(names)):
        raise SystemExit("CDF tables differ from the expected set: missing %s, extra %s" % (missing, extra))
    for name, line, tree in cdfs:
        if shape_of(tree) != CDF_SHAPES[name]:
            raise SystemExit("%s (line %d): shape %s, expected %s" % (name, line, shape_of(tree), CDF_SHAPES[name]))
        vals = flatten(tree)
        # Every CDF array ends with 32768 and an adaptation counter of 0.
        last = CDF_SHAPES[name][-1]
        for k in range(0, len(vals), last):
            row = vals[k:k + last]
            if row[-2:] != [32768, 0] or any(row[j] > row[j + 1] for j in range(last - 2)):
                raise SystemExit("%s: row %d is not a CDF" % (name, k // last))
    small_shapes = {"Segmentation_Feature_Bits": (8,), "Segmentation_Feature_Signed": (8,),
                    "Segmentation_Feature_Max": (8,), "Remap_Lr_Type": (4,)}
    if sorted(s[0] for s in small) != sorted(small_shapes):
        raise SystemExit("small tables not found: %s" % [s[0] for s in small])
    for name, line, tree in small:
        if shape_of(tree) != small_shapes[name]:
            raise SystemExit("%s: shape %s" % (name, shape_of(tree)))

    out = []
    w = out.append
    w("// Generated by tools/gen_av1_tables.py from standards/av1-spec (AV1 Bitstream &")
    w("// Decoding Process Specification v1.0.0 with Errata 1). Do not edit.")
    w("//")
    w("// Each table keeps the specification's name and layout. Per table: source")
    w("// file and line, value count, sum, and FNV-1a (32-bit) over the values as")
    w("// 32-bit little-endian integers.")
    w("")
    records = []

    def emit(name, source, line, tree, ctype):
        vals = flatten(tree)
        shape = shape_of(tree)
        dims = "".join("[%d]" % d for d in shape)
        w("// %s line %d: %d values, sum %d, FNV-1a 0x%08x" % (source, line, len(vals), sum(vals), fnv1a(vals)))
        w("alignas(16) static constexpr %s %s%s = {" % (ctype, name, dims))
        per = 12
        for k in range(0, len(vals), per):
            w("    " + " ".join("%d," % v for v in vals[k:k + per]))
        w("};")
        records.append((name, source, line, len(vals), sum(vals), fnv1a(vals)))

    for name, line, tree in cdfs:
        emit(name, TABLES_MD, line, tree, "uint16_t")
    for name, line, tree in small:
        emit(name, SYNTAX_MD, line, tree, "int16_t")

    w("")
    w("struct Av1TableRecord {")
    w("  const char* name;")
    w("  const char* source;")
    w("  int32_t line;")
    w("  int32_t count;")
    w("  int64_t sum;")
    w("  uint32_t fnv;")
    w("  const void* values;")
    w("  int32_t valueBytes;  // 2 for every table here")
    w("};")
    w("")
    w("static constexpr Av1TableRecord kAv1CdfTableRecords[] = {")
    for name, source, line, count, total, h in records:
        w('    {"%s", "%s", %d, %d, %d, 0x%08xu, %s, 2},' % (name, source, line, count, total, h, name))
    w("};")
    w("static constexpr int32_t kAv1CdfTableRecordCount = %d;" % len(records))
    w("")
    with open(dst, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


main()
