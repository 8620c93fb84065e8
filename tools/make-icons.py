#!/usr/bin/env python3
"""Draws the program's pictures into app/icons/ as PNG files.

The action pictures (16 and 32 pixels, indexes 0 to 24 of the main window's
image list) are bundled as Qt resources and used where the desktop's icon
theme has no picture of that name; the application icon is installed for the
desktop in several sizes. Everything is drawn here from simple shapes, so the
pictures carry no one else's licence. Run again after changing a drawing:

    python3 tools/make-icons.py

Only the standard library is needed: shapes are rasterised with 4 x 4
samples per pixel and written as 8-bit RGBA PNG.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'app', 'icons')

INK = (64, 64, 64, 255)
PAPER = (255, 255, 255, 255)
PALE = (226, 234, 246, 255)
BLUE = (42, 110, 187, 255)
GREEN = (58, 154, 58, 255)
RED = (200, 50, 50, 255)
YELLOW = (232, 184, 32, 255)
GREY = (150, 150, 150, 255)


class Canvas:
    """A square picture drawn in units of 1/16 of its side."""

    def __init__(self, size, samples=4):
        self.size = size
        self.k = size / 16.0
        self.n = samples
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def shape(self, inside, box, color):
        x0, y0, x1, y1 = box
        k, n = self.k, self.n
        for py in range(max(0, int(y0 * k) - 1), min(self.size, int(math.ceil(y1 * k)) + 1)):
            for px in range(max(0, int(x0 * k) - 1), min(self.size, int(math.ceil(x1 * k)) + 1)):
                hits = 0
                for sy in range(n):
                    for sx in range(n):
                        if inside((px + (sx + 0.5) / n) / k, (py + (sy + 0.5) / n) / k):
                            hits += 1
                if hits:
                    self.blend(px, py, color, hits / (n * n))

    def blend(self, x, y, color, cover):
        a = color[3] / 255.0 * cover
        p = self.px[y * self.size + x]
        out_a = a + p[3] * (1 - a)
        for c in range(3):
            p[c] = (color[c] * a + p[c] * p[3] * (1 - a)) / out_a if out_a else 0
        p[3] = out_a

    # Shapes -----------------------------------------------------------------
    def rect(self, x0, y0, x1, y1, color):
        self.shape(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, (x0, y0, x1, y1), color)

    def frame(self, x0, y0, x1, y1, w, color):
        def inside(x, y):
            return (x0 <= x <= x1 and y0 <= y <= y1) and not (x0 + w < x < x1 - w and y0 + w < y < y1 - w)
        self.shape(inside, (x0, y0, x1, y1), color)

    def box(self, x0, y0, x1, y1, fill, w=1.0, ink=INK):
        self.rect(x0, y0, x1, y1, fill)
        self.frame(x0, y0, x1, y1, w, ink)

    def line(self, x0, y0, x1, y1, w, color):
        dx, dy = x1 - x0, y1 - y0
        ll = dx * dx + dy * dy or 1e-9
        r = w / 2.0

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
            ex, ey = x0 + t * dx - x, y0 + t * dy - y
            return ex * ex + ey * ey <= r * r
        self.shape(inside, (min(x0, x1) - r, min(y0, y1) - r, max(x0, x1) + r, max(y0, y1) + r), color)

    def polyline(self, points, w, color):
        for a, b in zip(points, points[1:]):
            self.line(a[0], a[1], b[0], b[1], w, color)

    def circle(self, cx, cy, r, color):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, (cx - r, cy - r, cx + r, cy + r), color)

    def arc(self, cx, cy, r, w, a0, a1, color):
        """A ring of width w; angles in degrees, counted clockwise from the right."""
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if abs(d - r) > w / 2:
                return False
            a = math.degrees(math.atan2(y - cy, x - cx)) % 360
            return (a0 <= a <= a1) if a0 <= a1 else (a >= a0 or a <= a1)
        R = r + w
        self.shape(inside, (cx - R, cy - R, cx + R, cy + R), color)

    def poly(self, points, color):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]

        def inside(x, y):
            hit = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return hit
        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), color)

    # Writing ----------------------------------------------------------------
    def png(self, path):
        rows = b''
        for y in range(self.size):
            rows += b'\0'
            for x in range(self.size):
                p = self.px[y * self.size + x]
                rows += bytes([int(round(min(255, max(0, p[0])))), int(round(min(255, max(0, p[1])))),
                               int(round(min(255, max(0, p[2])))), int(round(p[3] * 255))])

        def chunk(kind, data):
            c = kind + data
            return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xFFFFFFFF)
        data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', self.size, self.size, 8, 6, 0, 0, 0))
        data += chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')
        with open(path, 'wb') as f:
            f.write(data)


# Pieces shared by several pictures --------------------------------------------
def table(c, x0=1, y0=2, x1=15, y1=14, cols=3, rows=3, header=BLUE):
    c.box(x0, y0, x1, y1, PAPER)
    c.rect(x0 + 0.5, y0 + 0.5, x1 - 0.5, y0 + 3, header)
    step = (x1 - x0) / cols
    for i in range(1, cols):
        c.line(x0 + i * step, y0 + 3, x0 + i * step, y1, 0.7, GREY)
    hstep = (y1 - y0 - 3) / rows
    for j in range(1, rows):
        c.line(x0, y0 + 3 + j * hstep, x1, y0 + 3 + j * hstep, 0.7, GREY)
    c.frame(x0, y0, x1, y1, 1.0, INK)


def arrow_down(c, x, y0, y1, color, w=1.6, head=2.6):
    c.line(x, y0, x, y1 - head * 0.6, w, color)
    c.poly([(x - head, y1 - head), (x + head, y1 - head), (x, y1)], color)


def arrow_right(c, x0, x1, y, color, w=1.6, head=2.6):
    c.line(x0, y, x1 - head * 0.6, y, w, color)
    c.poly([(x1 - head, y - head), (x1 - head, y + head), (x1, y)], color)


def arrow_left(c, x0, x1, y, color, w=1.6, head=2.6):
    c.line(x1, y, x0 + head * 0.6, y, w, color)
    c.poly([(x0 + head, y - head), (x0 + head, y + head), (x0, y)], color)


def cross(c, cx, cy, r, color, w=1.8):
    c.line(cx - r, cy - r, cx + r, cy + r, w, color)
    c.line(cx - r, cy + r, cx + r, cy - r, w, color)


def disk(c):
    c.poly([(1.5, 1.5), (12.5, 1.5), (14.5, 3.5), (14.5, 14.5), (1.5, 14.5)], BLUE)
    c.rect(4, 1.5, 11.5, 6, PAPER)
    c.rect(8.5, 2.3, 10.5, 5.2, BLUE)
    c.rect(3.5, 9, 12.5, 14.5, PALE)


def question(c, cx, cy, s, color, w=1.6):
    c.arc(cx, cy - 1.2 * s, 1.6 * s, w, 180, 90, color)
    c.line(cx, cy + 0.4 * s, cx, cy + 1.3 * s, w, color)
    c.circle(cx, cy + 2.9 * s, w * 0.65, color)


def document(c):
    c.poly([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)], PAPER)
    c.polyline([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15), (3, 1)], 1.0, INK)
    c.polyline([(10, 1), (10, 4), (13, 4)], 0.8, INK)
    for y in (7, 9.5, 12):
        c.line(5, y, 11, y, 0.8, GREY)


# The pictures, in image-list order ----------------------------------------------
def select_fields(c):        # 0
    c.box(1, 2, 15, 14, PAPER)
    for x0, on in ((1.5, True), (6.2, False), (10.8, True)):
        c.rect(x0, 2.5, x0 + 3.7, 13.5, BLUE if on else PALE)
    c.frame(1, 2, 15, 14, 1.0, INK)


def select_index(c):         # 1
    for i, w in enumerate((12, 9, 6, 3)):
        c.rect(1, 2 + i * 3.2, 1 + w * 0.75, 3.8 + i * 3.2, INK)
    arrow_down(c, 13, 1.5, 15, BLUE)


def duplicate_field(c):      # 2
    c.box(2, 1.5, 9, 6.5, PALE)
    c.box(2, 9.5, 9, 14.5, PAPER)
    c.polyline([(10, 4), (13.5, 4), (13.5, 10.5)], 1.6, GREEN)
    c.poly([(11, 10), (16, 10), (13.5, 13.5)], GREEN)


def duplicate_record(c):     # 3
    c.box(1, 1.5, 15, 5.5, PALE)
    c.line(5.7, 1.5, 5.7, 5.5, 0.7, GREY)
    c.line(10.3, 1.5, 10.3, 5.5, 0.7, GREY)
    c.box(1, 10.5, 15, 14.5, PAPER)
    c.line(5.7, 10.5, 5.7, 14.5, 0.7, GREY)
    c.line(10.3, 10.5, 10.3, 14.5, 0.7, GREY)
    arrow_down(c, 8, 5.8, 10.5, GREEN, w=1.4, head=2.2)


def empty_table(c):          # 4: a waste bin
    c.rect(2, 3, 14, 4.5, INK)
    c.rect(6, 1, 10, 3, INK)
    c.poly([(3, 5), (13, 5), (12, 15), (4, 15)], GREY)
    for x in (6, 8, 10):
        c.line(x, 7, x, 13, 1.0, PAPER)


def pack_table(c):           # 5: squeezed between two arrows
    c.box(3, 6, 13, 10, PALE)
    arrow_down(c, 8, 0.5, 5.5, BLUE, head=2.4)
    c.line(8, 15.5, 8, 12.5, 1.6, BLUE)
    c.poly([(5.6, 13), (10.4, 13), (8, 10.5)], BLUE)


def reindex_table(c):        # 6: a circular arrow
    c.arc(8, 8, 5.2, 2.0, 300, 200, GREEN)
    c.poly([(12.5, 0.8), (14.8, 6.8), (9.0, 5.8)], GREEN)


def confirm_deletion(c):     # 7: a warning sign over a row to delete
    c.poly([(8, 1), (15.5, 14.5), (0.5, 14.5)], YELLOW)
    c.polyline([(8, 1), (15.5, 14.5), (0.5, 14.5), (8, 1)], 0.9, INK)
    c.line(8, 5.5, 8, 10, 1.7, INK)
    c.circle(8, 12.4, 1.0, INK)


def persistant_edit(c):      # 8: a cell with its caret
    c.box(1, 4, 15, 12, PAPER)
    c.line(9, 2, 9, 14, 1.2, INK)
    c.line(7.2, 2, 10.8, 2, 1.0, INK)
    c.line(7.2, 14, 10.8, 14, 1.0, INK)
    c.line(3, 8, 7, 8, 1.2, GREY)


def grid_font(c):            # 9: a letter over a colour bar
    c.poly([(6.9, 1), (9.1, 1), (14, 12), (11.8, 12), (8, 3.6), (4.2, 12), (2, 12)], INK)
    c.rect(5, 7.4, 11, 8.9, INK)
    c.rect(1, 13, 15, 15.5, RED)


def show_navbar(c):          # 10: first, prior, next, last
    c.rect(0.5, 5, 1.8, 11, INK)
    c.poly([(6.8, 5), (6.8, 11), (2.2, 8)], INK)
    c.poly([(9.2, 5), (9.2, 11), (13.8, 8)], INK)
    c.rect(14.2, 5, 15.5, 11, INK)


def show_toolbar(c):         # 11: a window with its button row
    c.box(1, 2, 15, 14, PAPER)
    c.rect(1.5, 2.5, 14.5, 6.5, PALE)
    for x in (2.5, 6, 9.5):
        c.rect(x, 3.3, x + 2.6, 5.8, BLUE)
    c.frame(1, 2, 15, 14, 1.0, INK)


def save_on_exit(c):         # 12
    disk(c)


def cancel_on_exit(c):       # 13: the disk, crossed out
    disk(c)
    cross(c, 11.5, 11.5, 3.2, RED, w=2.0)


def query_on_exit(c):        # 14: the disk with a question
    disk(c)
    c.circle(11.5, 11, 4.3, PAPER)
    question(c, 11.5, 10.6, 1.0, RED, w=1.4)


def quit_app(c):             # 15: the power sign
    c.arc(8, 8.8, 5.6, 2.0, 300, 240, RED)
    c.line(8, 1.2, 8, 8, 2.0, RED)


def about_app(c):            # 16
    c.circle(8, 8, 7.2, BLUE)
    c.circle(8, 4.4, 1.2, PAPER)
    c.rect(7, 6.8, 9, 12.5, PAPER)


def close_table(c):          # 17: a tab with its close mark
    c.poly([(1, 14), (1, 5), (2.5, 3), (13.5, 3), (15, 5), (15, 14)], PALE)
    c.polyline([(1, 14.5), (1, 5), (2.5, 3), (13.5, 3), (15, 5), (15, 14.5)], 1.0, INK)
    cross(c, 8, 9, 3, RED, w=2.0)


def select_table(c):         # 18: several tabs, one in front
    for x, fill in ((1, PALE), (6, PALE)):
        c.poly([(x, 9), (x + 1, 3), (x + 8, 3), (x + 9, 9)], fill)
        c.polyline([(x, 9), (x + 1, 3), (x + 8, 3), (x + 9, 9)], 0.9, INK)
    c.box(1, 8, 15, 15, PAPER)
    c.rect(1.5, 8.5, 14.5, 10, BLUE)


def eye_candy(c):            # 19: a star
    pts = []
    for i in range(10):
        r = 7.4 if i % 2 == 0 else 3.0
        a = math.radians(-90 + i * 36)
        pts.append((8 + r * math.cos(a), 8.6 + r * math.sin(a)))
    c.poly(pts, YELLOW)
    c.polyline(pts + [pts[0]], 0.6, (150, 110, 0, 255))


def options(c):              # 20: a gear
    pts = []
    for i in range(32):
        a = math.radians(i * 360 / 32)
        r = 7.2 if (i // 2) % 2 == 0 else 5.2
        pts.append((8 + r * math.cos(a), 8 + r * math.sin(a)))
    c.poly(pts, GREY)
    c.circle(8, 8, 2.4, PAPER)


def show_all_fields(c):      # 21: every column, and a plus
    c.box(1, 2, 12, 14, PAPER)
    for x0 in (1.5, 5.2, 8.8):
        c.rect(x0, 2.5, x0 + 2.8, 13.5, BLUE)
    c.frame(1, 2, 12, 14, 1.0, INK)
    c.rect(10.6, 7, 15.4, 9, GREEN)
    c.rect(12, 5.6, 14, 10.4, GREEN)


def invert_fields(c):        # 22: columns swapping their state
    c.rect(1, 2, 6, 8, BLUE)
    c.frame(1, 2, 6, 8, 1.0, INK)
    c.box(10, 2, 15, 8, PAPER)
    c.box(1, 9.5, 6, 15, PAPER)
    c.rect(10, 9.5, 15, 15, BLUE)
    c.frame(10, 9.5, 15, 15, 1.0, INK)
    arrow_right(c, 6.3, 9.8, 5, GREEN, w=1.2, head=1.6)
    arrow_left(c, 6.2, 9.7, 12.2, GREEN, w=1.2, head=1.6)


def export_data(c):          # 23: out of the document
    document(c)
    arrow_right(c, 6, 16, 10, GREEN, w=2.0, head=3.0)


def import_data(c):          # 24: into the document
    document(c)
    arrow_left(c, 0, 10, 10, BLUE, w=2.0, head=3.0)


ACTIONS = [select_fields, select_index, duplicate_field, duplicate_record, empty_table, pack_table,
           reindex_table, confirm_deletion, persistant_edit, grid_font, show_navbar, show_toolbar,
           save_on_exit, cancel_on_exit, query_on_exit, quit_app, about_app, close_table, select_table,
           eye_candy, options, show_all_fields, invert_fields, export_data, import_data]


def app_icon(c):
    """A table seen through a lens."""
    c.box(0.8, 1.2, 13.2, 12.8, PAPER, w=0.8)
    c.rect(1.2, 1.6, 12.8, 4.2, BLUE)
    for x in (4.9, 9.1):
        c.line(x, 4.2, x, 12.8, 0.4, GREY)
    for y in (7.0, 9.9):
        c.line(0.8, y, 13.2, y, 0.4, GREY)
    c.frame(0.8, 1.2, 13.2, 12.8, 0.8, INK)
    c.circle(10.2, 10.0, 3.4, (255, 255, 255, 150))
    c.arc(10.2, 10.0, 3.4, 1.1, 0, 360, INK)
    c.line(12.7, 12.5, 15.2, 15.0, 1.8, INK)


def main():
    os.makedirs(os.path.join(OUT, 'actions'), exist_ok=True)
    for index, draw in enumerate(ACTIONS):
        for size in (16, 32):
            c = Canvas(size)
            draw(c)
            c.png(os.path.join(OUT, 'actions', '%02d-%d.png' % (index, size)))
    for size in (16, 32, 48, 64, 128, 256):
        c = Canvas(size, samples=4 if size <= 64 else 2)
        app_icon(c)
        c.png(os.path.join(OUT, 'rowlens-%d.png' % size))
    with open(os.path.join(OUT, 'icons.qrc'), 'w') as f:
        f.write('<!DOCTYPE RCC>\n<!-- Written by tools/make-icons.py. -->\n<RCC version="1.0">\n'
                '<qresource prefix="/icons">\n')
        for index in range(len(ACTIONS)):
            for size in (16, 32):
                f.write('  <file>actions/%02d-%d.png</file>\n' % (index, size))
        for size in (16, 32, 48, 64, 128, 256):
            f.write('  <file>rowlens-%d.png</file>\n' % size)
        f.write('</qresource>\n</RCC>\n')


if __name__ == '__main__':
    main()
