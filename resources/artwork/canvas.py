"""A supersampled drawing surface: shapes are given in output pixels and drawn at a finer grid,
then the result is reduced with a box filter, which gives clean anti-aliased edges."""

import os

from PIL import Image, ImageDraw, ImageFont

NAVY = (0, 0, 159)
INK = (0, 0, 72)
TEAL = (0, 128, 128)
GREEN = (0, 224, 128)
PINK = (255, 191, 209)
GOLD = (255, 200, 64)
AMBER = (214, 140, 20)
WHITE = (255, 255, 255)
SILVER = (196, 206, 228)
STEEL = (110, 124, 160)
RED = (214, 38, 64)
SKY = (120, 200, 255)

FONT_DIRS = ("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/opentype/noto")


def font(name, size):
    """A font from the system's DejaVu or Noto CJK files, PIL's built-in one when absent.
    Noto CJK collections hold several faces: name them as "file.ttc#index"."""
    name, _, index = name.partition("#")
    for directory in FONT_DIRS:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            return ImageFont.truetype(path, size, index=int(index or 0))
    print(f"warning: font {name} not found, output will differ")
    return ImageFont.load_default()


def rgba(colour, alpha=255):
    return tuple(colour[:3]) + (alpha,)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def _colour_at(stops, t):
    t = min(1.0, max(0.0, t))
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if p0 <= t <= p1:
            return mix(c0, c1, (t - p0) / max(1e-9, p1 - p0))
    return stops[-1][1] if t > stops[-1][0] else stops[0][1]


def gradient(size, stops, start, end, vertical=True):
    """An RGB image of size filled with a linear gradient through stops [(position 0..1, colour)],
    running from coordinate start to end along the axis and clamped beyond them."""
    w, h = size
    length = h if vertical else w
    line = Image.new("RGB", (1, length) if vertical else (length, 1))
    span = max(1e-9, end - start)
    for i in range(length):
        line.putpixel((0, i) if vertical else (i, 0), _colour_at(stops, (i + 0.5 - start) / span))
    return line.resize(size, Image.Resampling.NEAREST)


class Canvas:
    """Shapes are given on a width x height grid; output, when given, is the size of the result,
    so that one drawing serves every size of an icon."""

    def __init__(self, width, height, scale=8, background=(0, 0, 0, 0), output=None):
        self.width, self.height, self.s = width, height, scale
        self.output = output or (width, height)
        self.image = Image.new("RGBA", (width * scale, height * scale), background)

    def _px(self, values):
        return [v * self.s for v in values]

    def _box(self, box):
        x0, y0, x1, y1 = box
        s = self.s
        return [x0 * s, y0 * s, x1 * s - 1, y1 * s - 1]

    def _layer(self):
        layer = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        return layer, ImageDraw.Draw(layer)

    def _paint(self, layer):
        self.image.alpha_composite(layer)

    def shape_mask(self, draw_fn):
        """A mask (L image) of whatever draw_fn(draw, canvas) paints in white."""
        mask = Image.new("L", self.image.size, 0)
        draw_fn(ImageDraw.Draw(mask), self)
        return mask

    def fill_mask(self, mask, fill, box=None, vertical=True, alpha=255):
        """Fills the mask with a colour, or with a gradient [(pos, colour)] running across box."""
        if isinstance(fill, list):
            x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
            a, b = (y0, y1) if vertical else (x0, x1)
            colour = gradient(self.image.size, fill, a * self.s, b * self.s, vertical).convert("RGBA")
        else:
            colour = Image.new("RGBA", self.image.size, rgba(fill))
        if alpha != 255:
            mask = mask.point(lambda v: v * alpha // 255)
        layer = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        layer.paste(colour, (0, 0), mask)
        self._paint(layer)

    def rect(self, box, fill=None, outline=None, width=1.0, radius=0.0, alpha=255, vertical=True):
        b = self._box(box)
        r = radius * self.s
        if fill is not None:
            mask = self.shape_mask(lambda d, c: d.rounded_rectangle(b, r, fill=255))
            self.fill_mask(mask, fill, box, vertical, alpha)
        if outline is not None:
            mask = self.shape_mask(lambda d, c: d.rounded_rectangle(b, r, outline=255, width=round(width * self.s)))
            self.fill_mask(mask, outline, alpha=alpha)

    def ellipse(self, box, fill=None, outline=None, width=1.0, alpha=255):
        b = self._box(box)
        if fill is not None:
            self.fill_mask(self.shape_mask(lambda d, c: d.ellipse(b, fill=255)), fill, box, alpha=alpha)
        if outline is not None:
            mask = self.shape_mask(lambda d, c: d.ellipse(b, outline=255, width=round(width * self.s)))
            self.fill_mask(mask, outline, alpha=alpha)

    def polygon(self, points, fill=None, outline=None, width=1.0, alpha=255, box=None, vertical=True):
        pts = [(x * self.s, y * self.s) for x, y in points]
        if fill is not None:
            self.fill_mask(self.shape_mask(lambda d, c: d.polygon(pts, fill=255)), fill, box, vertical, alpha)
        if outline is not None:
            w = round(width * self.s)
            mask = self.shape_mask(lambda d, c: d.line(pts + pts[:1], fill=255, width=w, joint="curve"))
            self.fill_mask(mask, outline, alpha=alpha)

    def line(self, points, colour, width=1.0, alpha=255, round_caps=True):
        pts = [(x * self.s, y * self.s) for x, y in points]
        w = round(width * self.s)

        def draw(d, c):
            d.line(pts, fill=255, width=w, joint="curve")
            if round_caps:
                for x, y in (pts[0], pts[-1]):
                    d.ellipse([x - w / 2, y - w / 2, x + w / 2, y + w / 2], fill=255)

        self.fill_mask(self.shape_mask(draw), colour, alpha=alpha)

    def arc(self, box, start, end, colour, width=1.0, alpha=255):
        b = self._box(box)
        mask = self.shape_mask(lambda d, c: d.arc(b, start, end, fill=255, width=round(width * self.s)))
        self.fill_mask(mask, colour, alpha=alpha)

    def text(self, xy, text, font_name, size, fill, anchor="mm", alpha=255, stroke=0, stroke_fill=None):
        f = font(font_name, round(size * self.s))
        x, y = xy
        mask = self.shape_mask(lambda d, c: d.text((x * self.s, y * self.s), text, fill=255, font=f, anchor=anchor))
        if stroke:
            sw = round(stroke * self.s)
            outer = self.shape_mask(lambda d, c: d.text((x * self.s, y * self.s), text, fill=255, font=f,
                                                         anchor=anchor, stroke_width=sw, stroke_fill=255))
            self.fill_mask(outer, stroke_fill, alpha=alpha)
        self.fill_mask(mask, fill, self.text_box(xy, text, font_name, size, anchor), alpha=alpha)

    def text_box(self, xy, text, font_name, size, anchor="mm"):
        f = font(font_name, round(size * self.s))
        x0, y0, x1, y1 = ImageDraw.Draw(Image.new("L", (1, 1))).textbbox(
            (xy[0] * self.s, xy[1] * self.s), text, font=f, anchor=anchor)
        return (x0 / self.s, y0 / self.s, x1 / self.s, y1 / self.s)

    def paste(self, other, xy):
        """Composites another canvas's full-resolution image at output position xy."""
        layer = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        layer.paste(other.image, (round(xy[0] * self.s), round(xy[1] * self.s)))
        self._paint(layer)

    def result(self):
        return self.image.resize(self.output, Image.Resampling.BOX)
