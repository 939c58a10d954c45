"""The recurring shapes of the artwork, each drawn into a box given in output pixels, so that the
same folder and padlock serve a 16-pixel menu icon and the large banner alike."""

import math

from .canvas import AMBER, GOLD, GREEN, INK, PINK, SILVER, SKY, STEEL, TEAL, WHITE, mix


def folder(c, x, y, w, h, body=TEAL, light=GREEN, line=1.0, open_=False):
    """A file folder: back panel with a tab, and a front panel lighter towards its top."""
    tab_w, tab_h = w * 0.42, max(1.0, h * 0.16)
    back = [(x, y + tab_h), (x, y + tab_h * 0.3), (x + tab_h * 0.3, y), (x + tab_w - tab_h * 0.4, y),
            (x + tab_w, y + tab_h), (x + w, y + tab_h), (x + w, y + h), (x, y + h)]
    c.polygon(back, fill=[(0, mix(body, INK, 0.25)), (1, mix(body, INK, 0.45))], box=(x, y, x + w, y + h))
    if open_:
        # A sheet shows between the panels of an open folder.
        c.rect((x + w * 0.14, y + h * 0.22, x + w * 0.86, y + h * 0.7), fill=WHITE, outline=INK, width=line * 0.8)
        front = [(x + w * 0.24, y + h * 0.46), (x + w, y + h * 0.46), (x + w * 0.78, y + h), (x, y + h)]
    else:
        front = [(x, y + h * 0.3), (x + w, y + h * 0.3), (x + w, y + h), (x, y + h)]
    c.polygon(front, fill=[(0, light), (1, body)], box=(x, y + h * 0.3, x + w, y + h))
    c.polygon(back, outline=INK, width=line)
    c.polygon(front, outline=INK, width=line)


def padlock(c, x, y, w, h, opened=False, body=None, line=1.0, shackle=SILVER):
    """A padlock: a rounded gold body with a keyhole under a steel shackle (raised when opened)."""
    body = body or [(0, mix(GOLD, WHITE, 0.35)), (0.55, GOLD), (1, AMBER)]
    top = y + h * 0.42
    sw = max(line * 1.6, w * 0.16)  # shackle thickness
    sx0, sx1 = x + w * 0.2, x + w * 0.8
    lift = h * 0.2 if opened else 0
    arc_box = (sx0 + sw / 2, y + sw / 2 - lift, sx1 - sw / 2, y + h * 0.6 - lift)
    cy = (arc_box[1] + arc_box[3]) / 2
    legs_right = [(arc_box[2], cy), (arc_box[2], top + 0.5)]
    legs_left = [(arc_box[0], cy), (arc_box[0], top + 0.5 - (h * 0.2 if opened else 0))]
    for colour, width in ((INK, sw + line * 2), (shackle, sw)):
        c.arc(_grow(arc_box, width / 2), 180, 360, colour, width)
        c.line(legs_right, colour, width, round_caps=False)
        c.line(legs_left, colour, width, round_caps=False)
    c.rect((x, top, x + w, y + h), fill=body, radius=max(1.0, w * 0.14))
    c.rect((x, top, x + w, y + h), outline=INK, width=line, radius=max(1.0, w * 0.14))
    kx, ky, kr = x + w / 2, top + (y + h - top) * 0.42, max(0.9, w * 0.1)
    c.ellipse((kx - kr, ky - kr, kx + kr, ky + kr), fill=INK)
    c.polygon([(kx - kr * 0.55, ky), (kx + kr * 0.55, ky), (kx + kr * 0.8, ky + kr * 2.4),
               (kx - kr * 0.8, ky + kr * 2.4)], fill=INK)


def _grow(box, d):
    return (box[0] - d, box[1] - d, box[2] + d, box[3] + d)


def picture(c, x, y, w, h, line=1.0):
    """A framed landscape: sky, sun and green hills."""
    c.rect((x, y, x + w, y + h), fill=[(0, SKY), (1, mix(SKY, WHITE, 0.6))], radius=w * 0.06)
    c.ellipse((x + w * 0.58, y + h * 0.16, x + w * 0.84, y + h * 0.44), fill=GOLD)
    c.polygon([(x, y + h), (x, y + h * 0.62), (x + w * 0.3, y + h * 0.34), (x + w * 0.62, y + h * 0.72),
               (x + w * 0.78, y + h * 0.56), (x + w, y + h * 0.78), (x + w, y + h)],
              fill=[(0, GREEN), (1, TEAL)], box=(x, y + h * 0.34, x + w, y + h))
    c.rect((x, y, x + w, y + h), outline=INK, width=line, radius=w * 0.06)


def document(c, x, y, w, h, fill=WHITE, line=1.0, lines=True):
    """A sheet with a folded corner."""
    fold = w * 0.34
    outline = [(x, y), (x + w - fold, y), (x + w, y + fold), (x + w, y + h), (x, y + h)]
    c.polygon(outline, fill=[(0, fill), (1, mix(fill, SILVER, 0.6))], box=(x, y, x + w, y + h))
    c.polygon([(x + w - fold, y), (x + w - fold, y + fold), (x + w, y + fold)], fill=SILVER)
    c.polygon(outline, outline=INK, width=line)
    if lines:
        for i in range(3):
            ly = y + h * (0.45 + i * 0.17)
            c.line([(x + w * 0.22, ly), (x + w * 0.78, ly)], STEEL, max(0.7, line * 0.8), round_caps=False)


def key(c, x, y, w, h, colour=GOLD, line=1.0):
    """A key lying diagonally: ring at the top left, bit at the bottom right."""
    r = w * 0.27
    cx, cy = x + r + line, y + r + line
    shaft = [(cx + r * 0.6, cy + r * 0.6), (x + w - line, y + h - line)]
    c.line(shaft, INK, w * 0.2 + line * 2)
    c.line(shaft, colour, w * 0.2)
    for t in (0.62, 0.82):
        px, py = shaft[0][0] + (shaft[1][0] - shaft[0][0]) * t, shaft[0][1] + (shaft[1][1] - shaft[0][1]) * t
        c.line([(px, py), (px + w * 0.16, py - h * 0.16)], INK, w * 0.14)
    c.ellipse((cx - r, cy - r, cx + r, cy + r), fill=[(0, mix(colour, WHITE, 0.4)), (1, AMBER)], outline=INK,
              width=line)
    c.ellipse((cx - r * 0.35, cy - r * 0.35, cx + r * 0.35, cy + r * 0.35), fill=INK)


def badge(c, cx, cy, r, fill, line=1.0):
    """A round disc used as a small corner mark."""
    c.ellipse((cx - r, cy - r, cx + r, cy + r), fill=fill, outline=INK, width=line)


def cross(c, cx, cy, r, colour, width):
    c.line([(cx - r, cy - r), (cx + r, cy + r)], colour, width)
    c.line([(cx - r, cy + r), (cx + r, cy - r)], colour, width)


def arrow(c, points, colour, width, head, outline=None, line=1.0):
    """A polyline ending in a triangular arrow head of size head, optionally with a dark rim."""
    if outline is not None:
        arrow(c, points, outline, width + line * 2, head + line * 1.2)
    (x0, y0), (x1, y1) = points[-2], points[-1]
    length = max(1e-9, ((x1 - x0) ** 2 + (y1 - y0) ** 2) ** 0.5)
    ux, uy = (x1 - x0) / length, (y1 - y0) / length
    bx, by = x1 - ux * head, y1 - uy * head
    c.line(points[:-1] + [(bx, by)], colour, width)
    c.polygon([(x1, y1), (bx - uy * head * 0.7, by + ux * head * 0.7), (bx + uy * head * 0.7, by - ux * head * 0.7)],
              fill=colour)


def circular_arrow(c, cx, cy, r, start, end, colour, width, head, outline=INK, line=1.0):
    """An arc round (cx, cy) from angle start to end (degrees, clockwise), with a head at its end."""
    box = (cx - r, cy - r, cx + r, cy + r)
    a = math.radians(end)
    px, py = cx + r * math.cos(a), cy + r * math.sin(a)
    tx, ty = -math.sin(a), math.cos(a)  # direction of travel
    nx, ny = math.cos(a), math.sin(a)
    tip = (px + tx * head, py + ty * head)
    head_pts = [tip, (px + nx * head * 0.9, py + ny * head * 0.9), (px - nx * head * 0.9, py - ny * head * 0.9)]
    if outline is not None:
        c.arc(box, start, end, outline, width + line * 2)
        c.polygon(head_pts, fill=outline, outline=outline, width=line * 1.6)
    c.arc(box, start, end, colour, width)
    c.polygon(head_pts, fill=colour)


def lock_over_folder(c, x, y, s, line=1.0):
    """The program's mark in a square of side s: a folder with a padlock over its lower right."""
    folder(c, x, y + s * 0.1, s * 0.86, s * 0.72, line=line)
    padlock(c, x + s * 0.46, y + s * 0.36, s * 0.5, s * 0.62, line=line)


def pink_folder(c, x, y, w, h, line=1.0, open_=False):
    folder(c, x, y, w, h, body=mix(PINK, (200, 80, 130), 0.45), light=mix(PINK, WHITE, 0.3), line=line, open_=open_)

