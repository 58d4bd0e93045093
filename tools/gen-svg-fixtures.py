#!/usr/bin/python3
"""Renders the SVG comparison documents with librsvg (rsvg-convert, 2.54)
and writes each result's alpha plane beside the document.

Each document also says preserveAspectRatio="none", fill-rule="evenodd",
stroke-linecap="round" and stroke-linejoin="round": our rasteriser ignores
them, and they make librsvg paint what ours is meant to paint. Strokes are
used only where x and y scale alike, since librsvg scales a stroke per axis.

Output: tests/Image/data/svg/<name>.svg, <name>.alpha (width * height bytes)
and index.txt lines "name width height".

Usage: tools/gen-svg-fixtures.py [output folder]
"""
import io
import os
import subprocess
import sys

from PIL import Image

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests/Image/data/svg")
ALIGN = 'preserveAspectRatio="none" fill-rule="evenodd" stroke-linecap="round" stroke-linejoin="round"'

DOCS = {
    "icon": (256, 256, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" ' + ALIGN + ' fill="none" stroke="black" stroke-width="2">'
             '<rect x="3" y="3" width="18" height="14" fill="blue"/>'
             '<circle cx="12" cy="10" r="4" fill="white" stroke-width="1"/>'
             '<line x1="8" y1="21" x2="16" y2="21"/>'
             '<polyline points="12 17 12 21"/>'
             '</svg>'),
    "stretch": (300, 300, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50" width="300" height="300" ' + ALIGN + '>'
                '<polygon points="50,2 79,48 2,18 98,18 21,48" fill="red"/>'
                '<ellipse cx="20" cy="40" rx="15" ry="6" fill="green"/>'
                '<rect x="70" y="2" width="25" height="10" fill="#123"/>'
                '</svg>'),
    "paths": (256, 256, '<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" ' + ALIGN + ' stroke-width="3">'
              '<path d="M10 10 H60 V40 h-50 z" fill="orange" stroke="purple"/>'
              '<path d="M70 10 l40 0 l-20 35 Z M70 60 L110 60 L90 95 Z" fill="cyan"/>'
              '<path d="M10 70 C10 50 50 50 50 70 L 90 70" fill="none" stroke="black"/>'
              '<path d="M10 120 Q30 90 50 120" fill="gray"/>'
              '</svg>'),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    index = []
    for name, (w, h, doc) in DOCS.items():
        svg = os.path.join(OUT, name + ".svg")
        open(svg, "w").write(doc + "\n")
        png = subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-f", "png", svg],
                             check=True, capture_output=True).stdout
        img = Image.open(io.BytesIO(png)).convert("RGBA")
        assert img.size == (w, h), (name, img.size)
        open(os.path.join(OUT, name + ".alpha"), "wb").write(img.tobytes("raw", "A"))
        index.append("%s %d %d" % (name, w, h))
    open(os.path.join(OUT, "index.txt"), "w").write("\n".join(index) + "\n")


if __name__ == "__main__":
    main()
