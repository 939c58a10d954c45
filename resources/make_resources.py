#!/usr/bin/python3
"""Regenerates every picture and icon of the program, byte for byte, into this directory.

Run with Debian's /usr/bin/python3 and python3-pil. Nothing random is left unseeded and no file
carries a timestamp, so two runs on the same system give identical files. The files are committed;
the build only embeds them.

    /usr/bin/python3 resources/make_resources.py [--check] [--preview DIR]

--check      regenerate in memory and report any committed file that differs (exit 1)
--preview    also write enlarged PNG previews into DIR for looking at the artwork
"""

import argparse
import io
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from PIL import Image  # noqa: E402

from artwork.banners import default_picture, strip_picture  # noqa: E402
from artwork.formats import ico_bytes, jpeg_of_exact_size, png_bytes  # noqa: E402
from artwork.icons import MENU_ICONS, mark_icon, menu_icon, window_icon  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

DEFAULT_PICTURE_BYTES = 35074
STRIP_PICTURE_BYTES = 24138
ASSOCIATION_ICON_BYTES = 15134


def association_icon():
    """Five BMP images: 16 at 8 and 24 bits, 32 at 8 and 24 bits, 48 at 24 bits per pixel."""
    small, medium, large = mark_icon(16), mark_icon(32), mark_icon(48)
    data = ico_bytes([(small, 8), (small, 24), (medium, 8), (medium, 24), (large, 24)])
    if len(data) != ASSOCIATION_ICON_BYTES:
        raise AssertionError(f"association icon is {len(data)} bytes")
    return data


LCW_ICON_SIZES = (16, 32, 48)


def lcw_type_icons(ico):
    """The container type's icon for the desktop's icon theme: a PNG of each size, made from the
    24-bit image of that size in the association icon, with its mask as transparency."""
    icons = {}
    container = Image.open(io.BytesIO(ico))
    for size in LCW_ICON_SIZES:
        frame = container.ico.getimage((size, size), bpp=24).convert("RGBA")
        if frame.size != (size, size):
            raise AssertionError(f"no {size}x{size} image in the association icon")
        icons[f"mimetypes/{size}.png"] = png_bytes(frame)
    return icons


# The desktop's icon theme (hicolor) at its usual sizes, installed with the program: the
# application icon, and the container type's icon beyond the sizes that the association icon has.
APP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
LCW_THEME_ICON_SIZES = (64, 128, 256)


def theme_icons():
    icons = {f"icons/apps/{size}.png": png_bytes(window_icon(size)) for size in APP_ICON_SIZES}
    for size in LCW_THEME_ICON_SIZES:
        icons[f"mimetypes/{size}.png"] = png_bytes(mark_icon(size))
    return icons


def qrc(names):
    lines = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '<qresource prefix="/">']
    lines += [f"    <file>{name}</file>" for name in names]
    lines += ["</qresource>", "</RCC>", ""]
    return "\n".join(lines).encode()


def build():
    """Every generated file as {relative path: bytes}, in the order of the resource list."""
    files = {}
    files["default_picture.jpg"], q1 = jpeg_of_exact_size(default_picture(), DEFAULT_PICTURE_BYTES)
    files["picture2.jpg"], q2 = jpeg_of_exact_size(strip_picture(), STRIP_PICTURE_BYTES)
    files["window_icon.ico"] = ico_bytes([(window_icon(), 8)])
    files["13668.ico"] = association_icon()
    for index in range(len(MENU_ICONS)):
        files[f"menu/{index:02d}.png"] = png_bytes(menu_icon(index))
    files["qelvarin.qrc"] = qrc(list(files))
    # The core writes these into the user's icon theme; the window does not need them.
    files.update(lcw_type_icons(files["13668.ico"]))
    files.update(theme_icons())
    print(f"JPEG quality: default picture {q1}, strip {q2}")
    return files


def preview(files, directory):
    """Enlarged PNGs of everything, and a contact sheet of the menu icons on light and dark menus."""
    os.makedirs(directory, exist_ok=True)
    for name in ("default_picture.jpg", "picture2.jpg"):
        Image.open(io.BytesIO(files[name])).save(os.path.join(directory, name.replace(".jpg", ".png")))
    sheet = Image.new("RGBA", (len(MENU_ICONS) * 20 + 4, 2 * 19 + 4), (255, 255, 255, 255))
    sheet.paste((0, 0, 159, 255), (0, 21, sheet.width, sheet.height))
    for index in range(len(MENU_ICONS)):
        icon = Image.open(io.BytesIO(files[f"menu/{index:02d}.png"]))
        for row in range(2):
            sheet.alpha_composite(icon, (4 + index * 20, 3 + row * 21))
    sheet.resize((sheet.width * 4, sheet.height * 4), Image.Resampling.NEAREST).save(
        os.path.join(directory, "menu_icons.png"))
    for name in ("13668.ico", "window_icon.ico"):
        ico = Image.open(io.BytesIO(files[name]))
        for size in sorted(ico.info.get("sizes", {ico.size})):
            ico.size = size
            frame = ico.convert("RGBA")
            frame = frame.resize((frame.width * 6, frame.height * 6), Image.Resampling.NEAREST)
            frame.save(os.path.join(directory, f"{name.replace('.ico', '')}_{size[0]}.png"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--preview", metavar="DIR")
    args = parser.parse_args()
    files = build()
    if args.preview:
        preview(files, args.preview)
    differing = []
    for name, data in files.items():
        path = os.path.join(HERE, name)
        current = open(path, "rb").read() if os.path.exists(path) else None
        if current == data:
            continue
        differing.append(name)
        if not args.check:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
    if args.check:
        for name in differing:
            print(f"differs: {name}")
        return 1 if differing else 0
    print(f"wrote {len(differing)} of {len(files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
