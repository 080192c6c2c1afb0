#!/usr/bin/env python3
"""Draws the Kestrel application icon and writes kestrel.ico next to this script.

The picture is a kestrel in flight, seen from above (rust back, slate head and
tail, dark wing tips), crossing a cream QSL card.  Everything is drawn from
vector shapes by a small anti-aliasing rasteriser, using the standard library
only, so every run produces the same bytes.

The ICO holds six images: 256x256 as PNG, then 128, 64, 48, 32 and 16 as
32-bit DIBs with an AND mask.  The two smallest sizes use a simplified drawing.
"""

import math
import os
import struct
import zlib

SIZES = (256, 128, 64, 48, 32, 16)
UNITS = 256.0  # the scene is described on a 256 x 256 grid


# --------------------------------------------------------------------------
# Geometry
# --------------------------------------------------------------------------

class Path:
    """A set of closed polygons, built from lines and cubic curves."""

    def __init__(self):
        self.polys = []
        self._cur = None

    def move(self, x, y):
        self._cur = [(x, y)]
        self.polys.append(self._cur)
        return self

    def line(self, x, y):
        self._cur.append((x, y))
        return self

    def curve(self, x1, y1, x2, y2, x, y, steps=28):
        x0, y0 = self._cur[-1]
        for i in range(1, steps + 1):
            t = i / steps
            u = 1.0 - t
            a, b, c, d = u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t
            self._cur.append((a * x0 + b * x1 + c * x2 + d * x,
                              a * y0 + b * y1 + c * y2 + d * y))
        return self

    def add(self, other):
        self.polys.extend(other.polys)
        return self

    def mapped(self, f):
        out = Path()
        out.polys = [[f(x, y) for (x, y) in poly] for poly in self.polys]
        return out


def ellipse(cx, cy, rx, ry, steps=96):
    p = Path()
    for i in range(steps):
        a = 2 * math.pi * i / steps
        pt = (cx + rx * math.cos(a), cy + ry * math.sin(a))
        if i == 0:
            p.move(*pt)
        else:
            p.line(*pt)
    return p


def rounded_rect(x0, y0, x1, y1, r, steps=12):
    p = Path()
    corners = ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0),
               (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180))
    first = True
    for cx, cy, start in corners:
        for i in range(steps + 1):
            a = math.radians(start + 90.0 * i / steps)
            pt = (cx + r * math.cos(a), cy + r * math.sin(a))
            if first:
                p.move(*pt)
                first = False
            else:
                p.line(*pt)
    return p


def rect(x0, y0, x1, y1):
    return Path().move(x0, y0).line(x1, y0).line(x1, y1).line(x0, y1)


def _signed_area(poly):
    s = 0.0
    for i in range(len(poly)):
        x0, y0 = poly[i]
        x1, y1 = poly[(i + 1) % len(poly)]
        s += x0 * y1 - x1 * y0
    return s / 2.0


def _positive(poly):
    return poly if _signed_area(poly) >= 0 else poly[::-1]


def stroke(path, width):
    """The outline of every polygon of path as a band of the given width.

    Built from one quad per edge and a disc at every vertex, all wound the
    same way, so the non-zero rule fills their union."""
    hw = width / 2.0
    out = Path()
    disc = [(hw * math.cos(2 * math.pi * i / 16), hw * math.sin(2 * math.pi * i / 16))
            for i in range(16)]
    for poly in path.polys:
        n = len(poly)
        for i in range(n):
            x0, y0 = poly[i]
            x1, y1 = poly[(i + 1) % n]
            dx, dy = x1 - x0, y1 - y0
            length = math.hypot(dx, dy)
            if length > 1e-9:
                nx, ny = -dy / length * hw, dx / length * hw
                out.polys.append(_positive([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny),
                                            (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]))
            out.polys.append(_positive([(x0 + cx, y0 + cy) for (cx, cy) in disc]))
    return out


# --------------------------------------------------------------------------
# Rasteriser
# --------------------------------------------------------------------------

class Canvas:
    """Premultiplied RGBA floats; shapes are given in scene units."""

    def __init__(self, size):
        self.size = size
        self.scale = size / UNITS
        n = size * size
        self.r = [0.0] * n
        self.g = [0.0] * n
        self.b = [0.0] * n
        self.a = [0.0] * n

    def coverage(self, path):
        """Fraction of each pixel inside path (non-zero rule): 16 sample rows
        per pixel, exact horizontal coverage along each row."""
        size, k = self.size, self.scale
        sub = 16 if size > 64 else 32
        cov = [0.0] * (size * size)
        buckets = [[] for _ in range(size)]
        for poly in path.polys:
            pts = [(x * k, y * k) for (x, y) in poly]
            n = len(pts)
            for i in range(n):
                x0, y0 = pts[i]
                x1, y1 = pts[(i + 1) % n]
                if y0 == y1:
                    continue
                d = 1
                if y0 > y1:
                    x0, y0, x1, y1, d = x1, y1, x0, y0, -1
                r0 = max(0, int(math.floor(y0)))
                r1 = min(size - 1, int(math.floor(y1)))
                edge = (y0, y1, x0, (x1 - x0) / (y1 - y0), d)
                for r in range(r0, r1 + 1):
                    buckets[r].append(edge)
        inv = 1.0 / sub
        for r in range(size):
            edges = buckets[r]
            if not edges:
                continue
            part = [0.0] * (size + 2)
            diff = [0.0] * (size + 2)
            for s in range(sub):
                sy = r + (s + 0.5) * inv
                xs = [(x0 + (sy - y0) * m, d) for (y0, y1, x0, m, d) in edges if y0 <= sy < y1]
                if not xs:
                    continue
                xs.sort()
                wind = 0
                start = 0.0
                for x, d in xs:
                    before = wind
                    wind += d
                    if before == 0 and wind != 0:
                        start = x
                    elif before != 0 and wind == 0:
                        a = min(max(start, 0.0), float(size))
                        b = min(max(x, 0.0), float(size))
                        if b <= a:
                            continue
                        ia, ib = int(a), int(b)
                        if ia == ib:
                            part[ia] += b - a
                        else:
                            part[ia] += ia + 1 - a
                            diff[ia + 1] += 1.0
                            diff[ib] -= 1.0
                            part[ib] += b - ib
            acc = 0.0
            base = r * size
            for x in range(size):
                acc += diff[x]
                v = (part[x] + acc) * inv
                if v > 0.0:
                    cov[base + x] = 1.0 if v > 1.0 else v
        return cov

    def paint(self, cov, colour):
        """Composites colour (an (r, g, b, a) tuple, or a function of the scene
        point giving one) over the canvas wherever cov is non-zero."""
        size, k = self.size, self.scale
        const = None if callable(colour) else colour
        R, G, B, A = self.r, self.g, self.b, self.a
        for i, c in enumerate(cov):
            if c <= 0.0:
                continue
            if const is None:
                y, x = divmod(i, size)
                cr, cg, cb, ca = colour((x + 0.5) / k, (y + 0.5) / k)
            else:
                cr, cg, cb, ca = const
            sa = ca * c
            keep = 1.0 - sa
            R[i] = cr * sa + R[i] * keep
            G[i] = cg * sa + G[i] * keep
            B[i] = cb * sa + B[i] * keep
            A[i] = sa + A[i] * keep

    def fill(self, path, colour, clip=None):
        cov = self.coverage(path)
        if clip is not None:
            cov = [a * b for a, b in zip(cov, clip)]
        self.paint(cov, colour)

    def rgba_rows(self):
        """Rows of straight (non-premultiplied) 8-bit RGBA, top to bottom."""
        rows = []
        s = self.size
        for y in range(s):
            row = bytearray()
            for i in range(y * s, (y + 1) * s):
                a = self.a[i]
                if a <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                aa = int(round(min(a, 1.0) * 255))
                if aa == 0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes((_byte(self.r[i] / a), _byte(self.g[i] / a),
                              _byte(self.b[i] / a), aa))
            rows.append(bytes(row))
        return rows


def _byte(v):
    return max(0, min(255, int(round(v * 255))))


def blur(values, size, radius, passes=3):
    """Approximate Gaussian blur of a size x size plane (repeated box blur)."""
    if radius < 1:
        return values
    w = 2 * radius + 1
    out = list(values)
    for _ in range(passes):
        for horizontal in (True, False):
            nxt = [0.0] * len(out)
            for line in range(size):
                if horizontal:
                    idx = [line * size + j for j in range(size)]
                else:
                    idx = [j * size + line for j in range(size)]
                vals = [out[i] for i in idx]
                acc = 0.0
                for j in range(-radius, radius + 1):
                    if 0 <= j < size:
                        acc += vals[j]
                for j in range(size):
                    nxt[idx[j]] = acc / w
                    lo, hi = j - radius, j + radius + 1
                    if 0 <= lo < size:
                        acc -= vals[lo]
                    if 0 <= hi < size:
                        acc += vals[hi]
            out = nxt
    return out


# --------------------------------------------------------------------------
# The picture
# --------------------------------------------------------------------------

def hexcolour(h, alpha=1.0):
    h = h.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0, alpha)


def mix(c0, c1, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


INK = hexcolour("#26303b")        # outline, near-black slate
SLATE = hexcolour("#5f7389")      # head and tail
SLATE_LIGHT = hexcolour("#8ea1b5")
SLATE_DARK = hexcolour("#3b4959")
RUST = hexcolour("#c4541f")
RUST_LIGHT = hexcolour("#e88a3c")
PRIMARY = hexcolour("#33404e")    # dark wing tips
CARD = hexcolour("#f6eedc")
CARD_SHADE = hexcolour("#e6d6b6")
CARD_EDGE = hexcolour("#4d5d6e")
TEXT = hexcolour("#7d8d9e")
STAMP = hexcolour("#c4541f")


class Bird:
    """The kestrel in its own frame: head up, wings level, centred on the origin."""

    def __init__(self, cx, cy, angle_deg, scale, simple=False):
        self.simple = simple
        a = math.radians(angle_deg)
        ca, sa = math.cos(a), math.sin(a)

        def place(x, y):
            x, y = x * scale, y * scale
            return (cx + x * ca - y * sa, cy + x * sa + y * ca)

        self.place = place

    def wing(self, side):
        s = side
        if self.simple:
            # a plain arch that stays legible at a few pixels
            p = Path().move(8 * s, -20)
            p.curve(30 * s, -46, 76 * s, -48, 122 * s, 30)
            p.curve(82 * s, -6, 40 * s, -2, 8 * s, 14)
            return p.mapped(self.place)
        p = Path().move(9 * s, -24)
        p.curve(34 * s, -44, 62 * s, -42, 80 * s, -30)       # leading edge to the wrist
        p.curve(96 * s, -19, 108 * s, -6, 118 * s, 8)        # outer hand to the tip
        p.curve(98 * s, 6, 84 * s, 10, 70 * s, 12)           # primaries
        p.curve(48 * s, 14, 28 * s, 22, 10 * s, 16)          # secondaries back to the body
        return p.mapped(self.place)

    def hand(self, side):
        """Region of the outer wing that carries the dark primaries."""
        s = side
        p = Path().move(64 * s, -60)
        p.line(160 * s, -60).line(160 * s, 40).line(62 * s, 40)
        p.curve(64 * s, 10, 72 * s, -14, 70 * s, -36)
        return p.mapped(self.place)

    def trailing(self, side):
        """A band along the trailing edge of the inner wing."""
        s = side
        p = Path().move(10 * s, 8)
        p.curve(30 * s, 12, 50 * s, 5, 72 * s, 2)
        p.line(80 * s, 30).line(10 * s, 40)
        return p.mapped(self.place)

    def body(self):
        p = Path().move(0, -40)
        p.curve(14, -40, 17, -20, 16, -2)
        p.curve(15, 14, 11, 24, 8, 30)
        p.line(-8, 30)
        p.curve(-11, 24, -15, 14, -16, -2)
        p.curve(-17, -20, -14, -40, 0, -40)
        return p.mapped(self.place)

    def head(self):
        return ellipse(0, -46, 13, 14).mapped(self.place)

    def beak(self):
        p = Path().move(-4.5, -56).curve(-4.5, -61, -2, -64, 0, -65)
        p.curve(2, -64, 4.5, -61, 4.5, -56)
        return p.mapped(self.place)

    def beak_tip(self):
        p = Path().move(-3.4, -61.6).line(3.4, -61.6).curve(2, -64, 1, -64.6, 0, -65)
        p.curve(-1, -64.6, -2, -64, -3.4, -61.6)
        return p.mapped(self.place)

    def tail(self):
        p = Path().move(-8, 18)
        p.curve(-12, 38, -18, 56, -21, 70)
        p.curve(-14, 80, 14, 80, 21, 70)
        p.curve(18, 56, 12, 38, 8, 18)
        return p.mapped(self.place)

    def tail_band(self):
        """The black band across the tail, short of its pale tip."""
        p = Path().move(-40, 56).curve(-14, 64, 14, 64, 40, 56).line(40, 66)
        p.curve(14, 74, -14, 74, -40, 66)
        return p.mapped(self.place)

    def tail_tip(self):
        """Everything of the tail beyond the band."""
        p = Path().move(-40, 66).curve(-14, 74, 14, 74, 40, 66).line(40, 120).line(-40, 120)
        return p.mapped(self.place)

    def eyes(self):
        p = Path()
        for s in (-1, 1):
            p.add(ellipse(8.5 * s, -49, 2.6, 3.4, 20))
            # the dark "moustache" below each eye
            q = Path().move(8 * s, -47).curve(11 * s, -44, 12 * s, -40, 11 * s, -36)
            q.line(8 * s, -37).curve(8 * s, -41, 7 * s, -44, 6 * s, -46)
            p.add(q)
        return p.mapped(self.place)

    def spots(self):
        """Arrow-head marks across the back and the inner wings."""
        p = Path()
        marks = ((24, -22), (36, -27), (48, -28), (60, -26), (30, -12), (42, -16),
                 (54, -15), (36, -2), (48, -5), (0, -16), (0, -2))
        for x, y in marks:
            for s in ((-1, 1) if x else (1,)):
                cx = x * s
                p.add(Path().move(cx - 4.2, y - 1.6).curve(cx - 2, y + 0.4, cx + 2, y + 0.4,
                                                          cx + 4.2, y - 1.6)
                      .line(cx, y + 4.0))
        return p.mapped(self.place)

    def silhouette(self):
        p = Path()
        for part in (self.wing(-1), self.wing(1), self.tail(), self.body(), self.head(),
                     self.beak()):
            p.add(part)
        return p


def draw_card(c, card, radius, edge, detail):
    """The QSL card.  Detail 0 is the bare card, 1 adds two lines of writing,
    2 a third line, a stamp and a shadow, 3 radio waves on the stamp."""
    k = c.scale
    x0, y0, x1, y1 = card
    outer = rounded_rect(x0, y0, x1, y1, radius)
    inner = rounded_rect(x0 + edge, y0 + edge, x1 - edge, y1 - edge, max(radius - edge, 1))

    if detail >= 2:
        # a soft shadow below and to the right of the card
        sh = c.coverage(rounded_rect(x0 + 4, y0 + 8, x1 + 4, y1 + 6, radius))
        sh = blur(sh, c.size, max(1, int(round(5 * k))))
        c.paint(sh, hexcolour("#1a2028", 0.35))

    c.fill(outer, CARD_EDGE)

    def paper(x, y):
        t = ((x - x0) + (y - y0)) / ((x1 - x0) + (y1 - y0))
        return mix(CARD, CARD_SHADE, t * 1.2)

    c.fill(inner, paper)

    if detail == 1:
        for i, (lx, rx) in enumerate(((34, 150), (34, 120))):
            ly = 186 + i * 22
            c.fill(rect(lx, ly, rx, ly + 11), TEXT)
    if detail >= 2:
        # lines of writing and a stamp
        for i, (lx, rx) in enumerate(((34, 150), (34, 126), (34, 140))):
            ly = 178 + i * 17
            c.fill(rounded_rect(lx, ly, rx, ly + 7, 3.5, 6), TEXT)
        c.fill(rounded_rect(184, 172, 222, 218, 4, 6), STAMP)
        c.fill(rounded_rect(189, 177, 217, 213, 3, 6), hexcolour("#f3c89a"))
    if detail >= 3:
        # radio waves on the stamp: quarter rings, each a circle minus a smaller one
        quarter = c.coverage(rect(196, 188, 218, 207))
        for r in (6.0, 12.0, 18.0):
            ring = ellipse(196, 207, r, r, 48)
            hole = ellipse(196, 207, r - 2.6, r - 2.6, 48)
            hole.polys = [p[::-1] for p in hole.polys]
            ring.add(hole)
            c.fill(ring, RUST, clip=quarter)


def draw_bird(c, bird, outline, detail):
    """The kestrel.  Detail 0 is the plain bird, 1 adds the dark wing tips,
    2 the shaded trailing edge, the pale tail tip and a yellow beak, 3 the eyes
    and the spots."""
    c.fill(stroke(bird.silhouette(), outline), INK)

    wings = Path().add(bird.wing(-1)).add(bird.wing(1))
    ox, oy = bird.place(0, -30)

    def back(x, y):
        d = math.hypot(x - ox, y - oy) / 110.0
        return mix(RUST_LIGHT, RUST, d * 1.4)

    c.fill(wings, back)
    if detail >= 1:
        wing_cov = c.coverage(wings)
        hand_cov = c.coverage(Path().add(bird.hand(-1)).add(bird.hand(1)))
        c.paint([a * b for a, b in zip(wing_cov, hand_cov)], PRIMARY)
    if detail >= 2:
        band_cov = c.coverage(Path().add(bird.trailing(-1)).add(bird.trailing(1)))
        c.paint([a * b * (1.0 - h) for a, b, h in zip(wing_cov, band_cov, hand_cov)],
                hexcolour("#7a3416", 0.55))

    tail = bird.tail()
    tx, ty = bird.place(0, 20)

    def tail_colour(x, y):
        d = math.hypot(x - tx, y - ty) / 70.0
        return mix(SLATE_LIGHT, SLATE, d)

    c.fill(tail, tail_colour)
    tail_cov = c.coverage(tail)
    c.paint([a * b for a, b in zip(tail_cov, c.coverage(bird.tail_band()))], INK)
    if detail >= 2:
        c.paint([a * b for a, b in zip(tail_cov, c.coverage(bird.tail_tip()))],
                hexcolour("#dde4ea"))

    c.fill(bird.body(), back)
    if detail >= 3:
        c.fill(bird.spots(), hexcolour("#3a2418", 0.85))
    hx, hy = bird.place(-4, -52)

    def head_colour(x, y):
        d = math.hypot(x - hx, y - hy) / 22.0
        return mix(SLATE_LIGHT, SLATE, d)

    c.fill(bird.head(), head_colour)
    if detail >= 2:
        c.fill(bird.beak(), hexcolour("#e7b142"))
        c.fill(bird.beak_tip(), SLATE_DARK)
    else:
        c.fill(bird.beak(), SLATE_DARK)
    if detail >= 3:
        c.fill(bird.eyes(), INK)


def draw(size):
    c = Canvas(size)
    k = c.scale
    if size >= 48:
        detail = 3 if size >= 128 else 2
        draw_card(c, (16, 104, 240, 236), 14, max(5.0, 1.2 / k), detail)
        draw_bird(c, Bird(126, 100, -18, 0.98), max(7.0, 2.0 / k), detail)
    elif size == 32:
        draw_card(c, (16, 144, 240, 240), 16, 8.0, 1)
        draw_bird(c, Bird(128, 72, 0, 1.0, simple=True), 9.0, 1)
    else:
        draw_card(c, (16, 176, 240, 256), 16, 16.0, 0)
        draw_bird(c, Bird(128, 84, 0, 1.04, simple=True), 12.0, 1)
    return c


# --------------------------------------------------------------------------
# Encoders
# --------------------------------------------------------------------------

def png(canvas):
    rows = canvas.rgba_rows()
    bpp = 4
    raw = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        best = None
        for ftype in range(5):
            f = _filter(ftype, row, prev, bpp)
            score = sum(v if v < 128 else 256 - v for v in f)
            if best is None or score < best[0]:
                best = (score, ftype, f)
        raw.append(best[1])
        raw += best[2]
        prev = row

    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data
                + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", canvas.size, canvas.size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def _filter(ftype, row, prev, bpp):
    n = len(row)
    out = bytearray(n)
    for i in range(n):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        x = row[i]
        if ftype == 0:
            v = x
        elif ftype == 1:
            v = x - a
        elif ftype == 2:
            v = x - b
        elif ftype == 3:
            v = x - ((a + b) >> 1)
        else:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = a if (pa <= pb and pa <= pc) else (b if pb <= pc else c)
            v = x - pred
        out[i] = v & 0xFF
    return bytes(out)


def dib(canvas):
    s = canvas.size
    rows = canvas.rgba_rows()
    header = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, s * s * 4, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            colour += bytes((b, g, r, a))
    stride = ((s + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x in range(s):
            if row[4 * x + 3] == 0:
                line[x >> 3] |= 0x80 >> (x & 7)
        mask += line
    return header + bytes(colour) + bytes(mask)


def ico(images):
    count = len(images)
    head = struct.pack("<HHH", 0, 1, count)
    offset = 6 + 16 * count
    entries = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + entries + b"".join(data for _, data in images)


def main():
    images = []
    for size in SIZES:
        canvas = draw(size)
        images.append((size, png(canvas) if size == 256 else dib(canvas)))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kestrel.ico")
    with open(out, "wb") as f:
        f.write(ico(images))
    print("wrote %s: %d bytes (256x256 PNG %d bytes)" % (out, os.path.getsize(out), len(images[0][1])))


if __name__ == "__main__":
    main()
