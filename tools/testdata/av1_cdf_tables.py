#!/usr/bin/env python3
"""Reruns tools/gen_av1_tables.py at build time into the given output path,
so the AV1 table test (native and under wine) can compare the committed
VAv1CdfTables.inc with a fresh extraction from ../shared/standards/av1-spec.
Without that folder the output is one line "missing <folder>"."""
# velmo-testdata-depends: tools/gen_av1_tables.py
# velmo-testdata-depends: tools/av1_spec_text.py
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1]
spec = os.path.join(here, "..", "..", "..", "shared", "standards", "av1-spec")
if not os.path.isfile(os.path.join(spec, "10.additional.tables.md")):
    with open(out, "w") as f:
        f.write("missing %s\n" % os.path.abspath(spec))
    sys.exit(0)
subprocess.check_call([sys.executable, os.path.join(here, "..", "gen_av1_tables.py"), spec, out])
