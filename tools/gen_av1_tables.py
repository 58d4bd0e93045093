#!/usr/bin/env python3
"""Extracts the AV1 default CDF tables and a few small syntax tables from the
AV1 specification (v1.0.0 with Errata 1, markdown source).

Reads ../shared/standards/av1-spec/10.additional.tables.md (the "Default CDF
tables" section, lines 1217-5563) and 06.bitstream.syntax.md
(Segmentation_Feature_Bits/Signed/Max and Remap_Lr_Type), and writes
velmo/VClasses/Image/AV1/VAv1CdfTables.inc.

Every table keeps the specification's own name and layout; the array shapes
come from the brace nesting of each initializer (the text's symbols section,
which would give them by name, is not in these files) and are checked against
the shapes the codec expects. Entries written as products ("128*128") are
evaluated. Symbolic entries take the values the codec uses: MAX_LOOP_FILTER
63; RESTORE_NONE 0, RESTORE_WIENER 1, RESTORE_SGRPROJ 2, RESTORE_SWITCHABLE 3.

For each table the output records its source file and line, its value count,
the sum of its values and the 32-bit FNV-1a hash of its values, each taken as
a 32-bit little-endian two's-complement integer; a unit test recomputes them.

It also writes velmo/VClasses/Image/AV1/VAv1Tables.inc beside it: the
coefficient scans (10.additional.tables.md lines 8-569; tables of 512 or more
entries as 16-bit, the others as 8-bit), the conversion tables of lines
570-1025 (Mi_Width_Log2 to Adjusted_Tx_Size), Max_Tx_Depth, Subsampled_Size,
Tx_Type_In_Set_Intra/Inter, the inverse transform-type sets, the Wiener and
self-guided coefficient ranges (06.bitstream.syntax.md), the context tables
Intra_Mode_Context, Coeff_Base_Ctx_Offset, Coeff_Base_Pos_Ctx_Offset,
Mag_Ref_Offset_With_Tx_Class and Filter_Intra_Mode_To_Intra_Dir
(09.parsing.process.md), and the radii of Sgr_Params (08.decoding.process.md)
as Sgr_Params_Radius. Symbolic entries take their values from the numbered
tables of 07.bitstream.semantics.md ("| 3 | BLOCK_8X8" rows); transform types
are numbered in the row order of its transform-set table; BLOCK_INVALID is 22.
Entries separated only by a line break (the text misses a comma after
TX_32X32 in Split_Tx_Size) are read as separate entries, and sums such as
"SIG_COEF_CONTEXTS_2D + 5" are evaluated.

Usage: tools/gen_av1_tables.py [av1-spec folder] [output file]
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # run at build time: no __pycache__ in the source tree
from av1_spec_text import flatten, fnv1a, output_path, parse_initializer, read_lines, shape_of, spec_folder
from av1_spec_text import tables_in as read_tables

spec = spec_folder()
dst = output_path("VAv1CdfTables.inc")
dst_tables = os.path.join(os.path.dirname(os.path.abspath(dst)), "VAv1Tables.inc")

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


def tables_in(path, first, last, pattern):
    return read_tables(path, first, last, pattern, SYMBOLS)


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
    w("// Each table keeps the AV1 standard's name and layout. Per table: source")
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

    write_codec_tables()
    write_recon_tables()


SEMANTICS_MD = "07.bitstream.semantics.md"
PARSING_MD = "09.parsing.process.md"
DECODING_MD = "08.decoding.process.md"

# Constants the tables use whose definitions (the symbols section) are not
# in these files.
EXTRA_SYMBOLS = {"BLOCK_INVALID": 22, "SIG_COEF_CONTEXTS_2D": 26}

# (file, first line, last line, declaration pattern, expected names)
CODEC_TABLE_SOURCES = [
    (TABLES_MD, 8, 569, r"^(\w+_Scan_\w+)\s*\[", None),
    (TABLES_MD, 570, 1025, r"^([A-Z]\w+)\s*\[[^=]*\]\s*=", None),
    (SYNTAX_MD, 2338, 2338, r"^(Max_Tx_Depth)\s*\[", ["Max_Tx_Depth"]),
    (SYNTAX_MD, 3311, 3311, r"^(Subsampled_Size)\s*\[", ["Subsampled_Size"]),
    (SYNTAX_MD, 3525, 3600, r"^(Tx_Type_In_Set_\w+)\s*\[", ["Tx_Type_In_Set_Intra", "Tx_Type_In_Set_Inter"]),
    (SYNTAX_MD, 3946, 3956, r"^(Tx_Type_\w+_Inv_Set\d)\s*\[",
     ["Tx_Type_Intra_Inv_Set1", "Tx_Type_Intra_Inv_Set2", "Tx_Type_Inter_Inv_Set1", "Tx_Type_Inter_Inv_Set2",
      "Tx_Type_Inter_Inv_Set3"]),
    (SYNTAX_MD, 1850, 1857, r"^((?:Wiener_Taps|Sgrproj_Xqd)_\w+)\s*\[", ["Wiener_Taps_Mid", "Sgrproj_Xqd_Mid"]),
    (SYNTAX_MD, 4305, 4316, r"^((?:Wiener_Taps|Sgrproj_Xqd)_\w+)\s*\[",
     ["Wiener_Taps_Min", "Wiener_Taps_Max", "Wiener_Taps_K", "Sgrproj_Xqd_Min", "Sgrproj_Xqd_Max"]),
    (PARSING_MD, 468, 468, r"^(Intra_Mode_Context)\s*\[", ["Intra_Mode_Context"]),
    (PARSING_MD, 1090, 1090, r"^(Coeff_Base_Ctx_Offset)\s*\[", ["Coeff_Base_Ctx_Offset"]),
    (PARSING_MD, 1230, 1230, r"^(Coeff_Base_Pos_Ctx_Offset)\s*\[", ["Coeff_Base_Pos_Ctx_Offset"]),
    (PARSING_MD, 1341, 1341, r"^(Mag_Ref_Offset_With_Tx_Class)\s*\[", ["Mag_Ref_Offset_With_Tx_Class"]),
    (PARSING_MD, 1435, 1435, r"^(Filter_Intra_Mode_To_Intra_Dir)\s*\[", ["Filter_Intra_Mode_To_Intra_Dir"]),
    (DECODING_MD, 6493, 6493, r"^(Sgr_Params)\s*\[", ["Sgr_Params"]),
]


def semantic_symbols():
    """Name -> value from the numbered tables of the semantics, plus the
    transform types in the row order of the transform-set table."""
    lines = read_lines(os.path.join(spec, SEMANTICS_MD))
    found = {}
    conflicts = set()
    for l in lines:
        m = re.match(r"^\|\s*(\d+)\s*\|\s*([A-Z][A-Z0-9_]*)\s*\|?\s*$", l)
        if not m:
            continue
        name, v = m.group(2), int(m.group(1))
        if name in found and found[name] != v:
            conflicts.add(name)
        found[name] = v
    for name in conflicts:
        del found[name]
    start = next(i for i, l in enumerate(lines) if l.startswith("| Transform type"))
    tx = []
    for l in lines[start + 2:]:
        m = re.match(r"^\|\s*([A-Z][A-Z_]*)\s*\|", l)
        if not m:
            break
        tx.append(m.group(1))
    if len(tx) != 16 or tx[0] != "DCT_DCT" or tx[9] != "IDTX":
        raise SystemExit("transform-set table not as expected: %s" % tx)
    for i, name in enumerate(tx):
        found[name] = i
    for must in ("BLOCK_128X128", "TX_64X16", "PARTITION_VERT_4", "PAETH_PRED", "UV_CFL_PRED"):
        if must not in found:
            raise SystemExit("symbol %s not found in the semantics" % must)
    return found


def write_codec_tables():
    SYMBOLS.update(semantic_symbols())
    SYMBOLS.update(EXTRA_SYMBOLS)
    tables = []
    for source, first, last, pattern, expected in CODEC_TABLE_SOURCES:
        got = tables_in(os.path.join(spec, source), first, last, pattern)
        if expected is not None and [g[0] for g in got] != expected:
            raise SystemExit("%s %d-%d: found %s, expected %s" % (source, first, last, [g[0] for g in got], expected))
        if not got:
            raise SystemExit("%s %d-%d: no table" % (source, first, last))
        for name, line, tree in got:
            tables.append((name, source, line, tree))
    names = [t[0] for t in tables]
    if len(names) != len(set(names)):
        raise SystemExit("a table was found twice")
    scans = [t for t in tables if "_Scan_" in t[0]]
    if len(scans) != 32:
        raise SystemExit("expected 32 scans, found %d" % len(scans))
    if names[len(scans)] != "Mi_Width_Log2" or "Adjusted_Tx_Size" not in names:
        raise SystemExit("conversion tables do not run from Mi_Width_Log2 to Adjusted_Tx_Size")

    out = []
    w = out.append
    w("// Generated by tools/gen_av1_tables.py from standards/av1-spec (AV1 Bitstream &")
    w("// Decoding Process Specification v1.0.0 with Errata 1). Do not edit.")
    w("//")
    w("// Each table keeps the AV1 standard's name and layout; symbolic entries")
    w("// (block sizes, transform sizes and types, modes, partitions) are their")
    w("// numbers. Per table: source file and line, value count, sum, and FNV-1a")
    w("// (32-bit) over the values as 32-bit little-endian integers.")
    w("")
    records = []

    def emit(name, source, line, tree):
        vals = flatten(tree)
        shape = shape_of(tree)
        if "_Scan_" in name:
            ctype, width = ("uint16_t", 2) if len(vals) >= 512 else ("uint8_t", 1)
        else:
            ctype, width = "int16_t", 2
        lo, hi = {"uint8_t": (0, 255), "uint16_t": (0, 65535), "int16_t": (-32768, 32767)}[ctype]
        if min(vals) < lo or max(vals) > hi:
            raise SystemExit("%s does not fit %s" % (name, ctype))
        dims = "".join("[%d]" % d for d in shape)
        w("// %s line %d: %d values, sum %d, FNV-1a 0x%08x" % (source, line, len(vals), sum(vals), fnv1a(vals)))
        w("alignas(16) static constexpr %s %s%s = {" % (ctype, name, dims))
        for k in range(0, len(vals), 16):
            w("    " + " ".join("%d," % v for v in vals[k:k + 16]))
        w("};")
        records.append((name, source, line, len(vals), sum(vals), fnv1a(vals), width, ctype != "int16_t"))

    for name, source, line, tree in tables:
        if name == "Sgr_Params":
            # The radii r0 and r1 (columns 0 and 2); the strengths are not needed
            # by the parser.
            emit("Sgr_Params_Radius", source, line, [[row[0], row[2]] for row in tree])
        else:
            emit(name, source, line, tree)

    w("")
    w("struct Av1CodecTableRecord {")
    w("  const char* name;")
    w("  const char* source;")
    w("  int32_t line;")
    w("  int32_t count;")
    w("  int64_t sum;")
    w("  uint32_t fnv;")
    w("  const void* values;")
    w("  int32_t valueBytes;  // 1 or 2")
    w("  bool isUnsigned;")
    w("};")
    w("")
    w("static constexpr Av1CodecTableRecord kAv1CodecTableRecords[] = {")
    for name, source, line, count, total, h, width, uns in records:
        w('    {"%s", "%s", %d, %d, %d, 0x%08xu, %s, %d, %s},' % (
            name, source, line, count, total, h, name, width, "true" if uns else "false"))
    w("};")
    w("static constexpr int32_t kAv1CodecTableRecordCount = %d;" % len(records))
    w("")
    with open(dst_tables, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


# Reconstruction tables: dequantisation, inverse transforms, intra edge
# filtering, the sub-pixel filters and the distance weights of compound
# prediction. (file, line of the declaration, name, expected shape, C type).
RECON_TABLE_SOURCES = [
    (DECODING_MD, 4273, "Dc_Qlookup", (3, 256), "int16_t"),
    (DECODING_MD, 4363, "Ac_Qlookup", (3, 256), "int16_t"),
    (DECODING_MD, 4655, "Cos128_Lookup", (65,), "int16_t"),
    (DECODING_MD, 5171, "Transform_Row_Shift", (19,), "int16_t"),
    (DECODING_MD, 2752, "Intra_Edge_Kernel", (3, 5), "int16_t"),
    (DECODING_MD, 3099, "Subpel_Filters", (6, 16, 8), "int16_t"),
    (DECODING_MD, 4141, "Quant_Dist_Lookup", (4, 2), "int16_t"),
    (TABLES_MD, 5617, "Qm_Offset", (19,), "int16_t"),
    (TABLES_MD, 5622, "Quantizer_Matrix", (15, 2, 3344), "uint8_t"),
]
# The four sine constants of the inverse ADST4, from their table of symbols.
SINPI_LINE = 4909


def recon_table_at(path, line, name):
    """The initializer declared at the given line (1-based) of path, with C
    block comments blanked out first."""
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", lambda m: " " * len(m.group(0)), text, flags=re.S)
    lines = text.split("\n")
    decl = lines[line - 1]
    if not re.match(r"^\s*%s\s*\[" % name, decl):
        raise SystemExit("%s line %d does not declare %s: %r" % (os.path.basename(path), line, name, decl))
    offset = sum(len(l) + 1 for l in lines[:line - 1])
    brace = text.index("{", text.index("=", offset))
    tree, _ = parse_initializer(text, brace, SYMBOLS)
    return tree


def sinpi_constants():
    lines = read_lines(os.path.join(spec, DECODING_MD))
    found = []
    for i in range(SINPI_LINE - 1, SINPI_LINE + 6):
        m = re.match(r"^\|\s*(SINPI_(\d)_9)\s*\|\s*(\d+)\s*\|", lines[i])
        if m:
            found.append((m.group(1), int(m.group(2)), int(m.group(3)), i + 1))
    if [f[1] for f in found] != [1, 2, 3, 4]:
        raise SystemExit("SINPI_1_9..SINPI_4_9 not found at line %d" % SINPI_LINE)
    return found


def write_recon_tables():
    dst_recon = os.path.join(os.path.dirname(os.path.abspath(dst)), "VAv1ReconTables.inc")
    out = []
    w = out.append
    w("// Generated by tools/gen_av1_tables.py from standards/av1-spec (AV1 Bitstream &")
    w("// Decoding Process Specification v1.0.0 with Errata 1). Do not edit.")
    w("//")
    w("// Reconstruction tables, each with the AV1 standard's name and layout.")
    w("// Per table: source file and line, value count, sum, and FNV-1a (32-bit)")
    w("// over the values as 32-bit little-endian integers.")
    w("")
    records = []
    ranges = {"uint8_t": (0, 255, 1, True), "int16_t": (-32768, 32767, 2, False)}

    def emit(name, source, line, tree, ctype):
        vals = flatten(tree)
        lo, hi, width, uns = ranges[ctype]
        if min(vals) < lo or max(vals) > hi:
            raise SystemExit("%s does not fit %s" % (name, ctype))
        dims = "".join("[%d]" % d for d in shape_of(tree))
        w("// %s line %d: %d values, sum %d, FNV-1a 0x%08x" % (source, line, len(vals), sum(vals), fnv1a(vals)))
        w("alignas(16) static constexpr %s %s%s = {" % (ctype, name, dims))
        per = 24 if width == 1 else 16
        for k in range(0, len(vals), per):
            w("    " + " ".join("%d," % v for v in vals[k:k + per]))
        w("};")
        records.append((name, source, line, len(vals), sum(vals), fnv1a(vals), width, uns))

    for source, line, name, shape, ctype in RECON_TABLE_SOURCES:
        tree = recon_table_at(os.path.join(spec, source), line, name)
        if shape_of(tree) != shape:
            raise SystemExit("%s (line %d): shape %s, expected %s" % (name, line, shape_of(tree), shape))
        emit(name, source, line, tree, ctype)
    sinpi = sinpi_constants()
    for cname, _, value, line in sinpi:
        w("// %s line %d" % (DECODING_MD, line))
        w("static constexpr int32_t %s = %d;" % (cname, value))
    emit("Sinpi_9", DECODING_MD, sinpi[0][3], [s[2] for s in sinpi], "int16_t")

    w("")
    w("struct Av1ReconTableRecord {")
    w("  const char* name;")
    w("  const char* source;")
    w("  int32_t line;")
    w("  int32_t count;")
    w("  int64_t sum;")
    w("  uint32_t fnv;")
    w("  const void* values;")
    w("  int32_t valueBytes;  // 1 or 2")
    w("  bool isUnsigned;")
    w("};")
    w("")
    w("static constexpr Av1ReconTableRecord kAv1ReconTableRecords[] = {")
    for name, source, line, count, total, h, width, uns in records:
        w('    {"%s", "%s", %d, %d, %d, 0x%08xu, %s, %d, %s},' % (
            name, source, line, count, total, h, name, width, "true" if uns else "false"))
    w("};")
    w("static constexpr int32_t kAv1ReconTableRecordCount = %d;" % len(records))
    w("")
    with open(dst_recon, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


main()
