"""The two pictures of the main window: the large default banner and the smaller strip below it."""

import math
import random

from .canvas import GOLD, GREEN, INK, NAVY, PINK, TEAL, WHITE, Canvas, mix
from .motifs import padlock, pink_folder

LATIN = "DejaVuSans-Bold.ttf"
CJK = "NotoSansCJK-Bold.ttc#2"  # the Simplified Chinese face
DEEP = (0, 0, 70)


def _backdrop(c, seed):
    """Navy gradient, a soft teal glow and a sparse field of faint keyholes-sized dots."""
    w, h = c.width, c.height
    c.rect((0, 0, w, h), fill=[(0, mix(NAVY, WHITE, 0.08)), (0.6, NAVY), (1, DEEP)])
    for i, alpha in enumerate((26, 22, 18, 14)):
        r = h * (0.55 + i * 0.22)
        c.ellipse((w * 0.27 - r, h * 0.55 - r, w * 0.27 + r, h * 0.55 + r), fill=TEAL, alpha=alpha)
    rng = random.Random(seed)
    for _ in range(int(w * h / 2600)):
        x, y, r = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(0.8, 2.2)
        c.ellipse((x - r, y - r, x + r, y + r), fill=rng.choice((GREEN, PINK, WHITE)), alpha=rng.randint(25, 70))
    # Fine diagonal lines across the right half, like the guilloche of a banknote.
    for i in range(-12, 40):
        x = w * 0.45 + i * 14
        c.line([(x, h), (x + h * 0.8, 0)], mix(TEAL, GREEN, 0.4), 1.0, alpha=18, round_caps=False)


def _wave(c, y, amplitude, colour, alpha, thickness):
    w = c.width
    points = [(x, y + amplitude * math.sin(x / w * math.pi * 2.2 + 0.6)) for x in range(-4, w + 8, 4)]
    c.line(points, colour, thickness, alpha=alpha)


def default_picture():
    """658 x 263: the padlock over a pink folder, the name and a short Chinese line."""
    w, h = 658, 263
    c = Canvas(w, h, scale=3)
    _backdrop(c, seed=13668)
    _wave(c, h * 0.86, 9, GREEN, 90, 2.0)
    _wave(c, h * 0.9, 7, PINK, 70, 1.4)
    # Shadow, folder and padlock.
    c.ellipse((40, h - 44, 250, h - 20), fill=INK, alpha=110)
    pink_folder(c, 36, 46, 190, 150, line=3.0)
    padlock(c, 140, 88, 108, 146, line=3.0)
    # The name, with a dark rim so it stands off the lines behind it.
    tx = 290
    c.text((tx + 3, 104), "Qelvarin", LATIN, 70, INK, anchor="ls", alpha=150)
    c.text((tx, 100), "Qelvarin", LATIN, 70, [(0, WHITE), (0.55, mix(GREEN, WHITE, 0.5)), (1, GREEN)],
           anchor="ls", stroke=1.5, stroke_fill=DEEP)
    c.rect((tx + 2, 118, w - 34, 121), fill=[(0, GREEN), (1, TEAL)], vertical=False)
    c.ellipse((w - 40, 115.5, w - 32, 123.5), fill=GREEN)
    c.text((tx + 2, 166), "文件夹加密", CJK, 34, PINK, anchor="ls")
    c.text((tx + 2, 200), "一把锁，守住你的文件夹", CJK, 18, mix(PINK, WHITE, 0.5), anchor="ls")
    # Three small padlocks as a quiet signature at the lower right.
    for i in range(3):
        padlock(c, w - 118 + i * 30, h - 62, 20, 27, line=1.6, opened=(i == 2))
    return c.result().convert("RGB")


def strip_picture():
    """434 x 148: the same motifs smaller, a row of locked folders along a green line."""
    w, h = 434, 148
    c = Canvas(w, h, scale=3)
    _backdrop(c, seed=24138)
    _wave(c, h * 0.8, 6, GREEN, 90, 1.6)
    c.ellipse((16, h - 26, 132, h - 12), fill=INK, alpha=110)
    pink_folder(c, 14, 22, 104, 84, line=2.2)
    padlock(c, 72, 48, 60, 82, line=2.2)
    c.text((160, 66), "Qelvarin", LATIN, 40, [(0, WHITE), (1, GREEN)], anchor="ls", stroke=1.0, stroke_fill=DEEP)
    c.rect((162, 78, w - 24, 80), fill=[(0, GREEN), (1, TEAL)], vertical=False)
    c.text((162, 108), "密码保护 · 安全存放", CJK, 20, PINK, anchor="ls")
    return c.result().convert("RGB")
