#!/usr/bin/env python3
"""Draws the table view's cell glyphs into app/icons/glyphs/ as PNG files.

Twenty 16 by 16 pictures for the field kinds that have no text form: indexes
0 to 9 for a cell with a value, 10 to 19 for the same kind holding none
(drawn faded and struck through, so that an empty cell stands apart at a
glance). They reuse the shapes of make-icons.py. Run again after changing a
drawing:

    python3 tools/make-glyphs.py
"""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location('make_icons', os.path.join(HERE, 'make-icons.py'))
icons = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(icons)

Canvas = icons.Canvas
INK, PAPER, PALE, BLUE, GREEN, RED, YELLOW, GREY = (icons.INK, icons.PAPER, icons.PALE, icons.BLUE, icons.GREEN,
                                                     icons.RED, icons.YELLOW, icons.GREY)
OUT = os.path.join(HERE, '..', 'app', 'icons')


def unknown(c):              # 0
    c.box(2, 2, 14, 14, PALE, w=0.8)
    icons.question(c, 8, 6.5, 1.4, INK, w=1.4)


def boolean_false(c):        # 1: an empty check box
    c.box(2.5, 2.5, 13.5, 13.5, PAPER, w=1.2)


def boolean_true(c):         # 2: a ticked check box
    c.box(2.5, 2.5, 13.5, 13.5, PAPER, w=1.2)
    c.polyline([(4.8, 8.2), (7.2, 10.8), (11.4, 5.0)], 1.8, GREEN)


def blob(c):                 # 3: binary digits on a chip
    c.box(2, 3, 14, 13, PALE, w=0.9)
    for x in (4, 10):
        c.frame(x, 5, x + 2.2, 11, 0.8, INK)
    c.line(8, 5, 8, 11, 1.0, INK)
    c.line(12.8, 5, 12.8, 11, 1.0, INK)


def memo(c):                 # 4: lines of text on a note
    c.poly([(2.5, 1.5), (13.5, 1.5), (13.5, 11), (10, 14.5), (2.5, 14.5)], PAPER)
    c.polyline([(2.5, 1.5), (13.5, 1.5), (13.5, 11), (10, 14.5), (2.5, 14.5), (2.5, 1.5)], 0.9, INK)
    for y in (4.5, 7, 9.5, 12):
        c.line(4.5, y, 11.5 if y < 11 else 9, y, 0.9, BLUE)


def graphic(c):              # 5: a picture of hills and the sun
    c.box(1.5, 2.5, 14.5, 13.5, PALE, w=0.9)
    c.circle(11, 5.8, 1.6, YELLOW)
    c.poly([(2, 13), (6.5, 7), (10, 11), (12, 9), (14, 13)], GREEN)


def fmt_memo(c):             # 6: a note with coloured, styled lines
    memo(c)
    c.line(4.5, 4.5, 11.5, 4.5, 1.6, RED)


def array(c):                # 7: square brackets around items
    c.polyline([(4.5, 2.5), (2.5, 2.5), (2.5, 13.5), (4.5, 13.5)], 1.3, INK)
    c.polyline([(11.5, 2.5), (13.5, 2.5), (13.5, 13.5), (11.5, 13.5)], 1.3, INK)
    for x in (5.5, 8, 10.5):
        c.circle(x, 8, 1.0, BLUE)


def reference(c):            # 8: a pointing arrow out of a box
    c.box(1.5, 6, 7.5, 13, PALE, w=0.9)
    c.line(5, 9, 11, 4.5, 1.6, BLUE)
    c.poly([(14.5, 2), (9.5, 3), (12.5, 7)], BLUE)


def data_set(c):             # 9: a small table
    icons.table(c, 1, 2, 15, 14, cols=3, rows=3, header=BLUE)


GLYPHS = [unknown, boolean_false, boolean_true, blob, memo, graphic, fmt_memo, array, reference, data_set]


def faded(draw):
    """The picture of a kind holding no value: pale, with a grey stroke."""
    def paint(c):
        draw(c)
        for p in c.px:
            p[3] *= 0.4
        c.line(2, 14, 14, 2, 1.2, GREY)
    return paint


def main():
    folder = os.path.join(OUT, 'glyphs')
    os.makedirs(folder, exist_ok=True)
    pictures = GLYPHS + [faded(g) for g in GLYPHS]
    for index, draw in enumerate(pictures):
        c = Canvas(16)
        draw(c)
        c.png(os.path.join(folder, '%02d.png' % index))
    with open(os.path.join(OUT, 'glyphs.qrc'), 'w') as f:
        f.write('<!DOCTYPE RCC>\n<!-- Written by tools/make-glyphs.py. -->\n<RCC version="1.0">\n'
                '<qresource prefix="/glyphs">\n')
        for index in range(len(pictures)):
            f.write('  <file alias="%02d.png">glyphs/%02d.png</file>\n' % (index, index))
        f.write('</qresource>\n</RCC>\n')


if __name__ == '__main__':
    main()
