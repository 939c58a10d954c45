"""File writers with exact control over every byte: ICO files and JPEGs padded to a fixed size."""

import io
import struct

from PIL import Image

ICO_HEADER = 6
ICO_ENTRY = 16
BITMAPINFOHEADER = 40


def _row_stride(bits_per_row):
    """Bytes per bitmap row: rows are padded to a multiple of 4 bytes."""
    return ((bits_per_row + 31) // 32) * 4


def _and_mask(alpha, size):
    """AND mask rows, bottom-up: bit 1 marks a transparent pixel."""
    stride = _row_stride(size)
    rows = []
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            if alpha.getpixel((x, y)) < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return b"".join(rows)


def _opaque_rgb(image):
    """The image's colours with transparent pixels turned black, as icon painters expect."""
    rgba = image.convert("RGBA")
    black = Image.new("RGBA", rgba.size, (0, 0, 0, 255))
    mask = rgba.getchannel("A").point(lambda a: 255 if a >= 128 else 0)
    return Image.composite(rgba, black, mask).convert("RGB")


def _bitmap_8bpp(image):
    """BITMAPINFOHEADER, 256-entry palette, 8-bit XOR rows and the AND mask."""
    size = image.width
    alpha = image.convert("RGBA").getchannel("A")
    rgb = _opaque_rgb(image)
    indexed = rgb.quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    palette = indexed.getpalette()[: 256 * 3]
    palette += [0] * (256 * 3 - len(palette))
    pal = b"".join(bytes((palette[i + 2], palette[i + 1], palette[i], 0)) for i in range(0, 768, 3))
    stride = _row_stride(size * 8)
    xor = b"".join(
        bytes(indexed.getpixel((x, y)) for x in range(size)).ljust(stride, b"\0")
        for y in reversed(range(size))
    )
    mask = _and_mask(alpha, size)
    header = _info_header(size, 8, len(xor) + len(mask))
    return header + pal + xor + mask


def _bitmap_24bpp(image):
    """BITMAPINFOHEADER, 24-bit BGR XOR rows and the AND mask."""
    size = image.width
    alpha = image.convert("RGBA").getchannel("A")
    rgb = _opaque_rgb(image)
    stride = _row_stride(size * 24)
    rows = []
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(size):
            r, g, b = rgb.getpixel((x, y))
            row += bytes((b, g, r))
        rows.append(bytes(row).ljust(stride, b"\0"))
    xor = b"".join(rows)
    mask = _and_mask(alpha, size)
    return _info_header(size, 24, len(xor) + len(mask)) + xor + mask


def _info_header(size, bits, image_bytes):
    # The height counts the XOR and the AND bitmaps together, hence twice the icon's height.
    return struct.pack("<IiiHHIIiiII", BITMAPINFOHEADER, size, size * 2, 1, bits, 0, image_bytes, 0, 0, 0, 0)


def ico_bytes(images):
    """An ICO file of BMP-format images; images is a list of (square RGBA image, bits per pixel)."""
    bitmaps = []
    for image, bits in images:
        if image.width != image.height:
            raise ValueError("icon images are square")
        if bits == 8:
            bitmaps.append(_bitmap_8bpp(image))
        elif bits == 24:
            bitmaps.append(_bitmap_24bpp(image))
        else:
            raise ValueError(f"unsupported depth {bits}")
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = ICO_HEADER + ICO_ENTRY * len(images)
    for (image, bits), bitmap in zip(images, bitmaps):
        size = image.width
        colours = 0  # 0 stands for 256 colours as well as for true colour
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits, len(bitmap), offset)
        offset += len(bitmap)
    for bitmap in bitmaps:
        out += bitmap
    return bytes(out)


COM_OVERHEAD = 4  # FF FE and the two-byte length
COM_MAX_PAYLOAD = 0xFFFF - 2


def _encode_jpeg(image, quality):
    buffer = io.BytesIO()
    image.convert("RGB").save(buffer, "JPEG", quality=quality, optimize=True, subsampling="4:2:0")
    return buffer.getvalue()


def _comment_segments(total, filler):
    """JPEG COM segments that together take exactly total bytes (total >= 4)."""
    segments = []
    while total > 0:
        payload = min(total - COM_OVERHEAD, COM_MAX_PAYLOAD)
        if 0 < total - COM_OVERHEAD - payload < COM_OVERHEAD:
            payload -= COM_OVERHEAD  # leave room for a last segment of at least its own overhead
        text = (filler * (payload // len(filler) + 1))[:payload]
        segments.append(b"\xff\xfe" + struct.pack(">H", payload + 2) + text)
        total -= payload + COM_OVERHEAD
    return b"".join(segments)


def jpeg_of_exact_size(image, target, filler=b"Qelvarin "):
    """The best-quality JPEG of image that fits in target bytes, padded to exactly target bytes.

    The padding is a comment segment placed right after the start-of-image marker, which every
    decoder skips."""
    best = None
    for quality in range(100, 0, -1):
        data = _encode_jpeg(image, quality)
        if len(data) + COM_OVERHEAD <= target:
            best = data
            break
    if best is None:
        raise ValueError(f"cannot fit the picture in {target} bytes")
    padded = best[:2] + _comment_segments(target - len(best), filler) + best[2:]
    assert len(padded) == target
    decoded = Image.open(io.BytesIO(padded))
    decoded.load()
    if decoded.size != image.size:
        raise AssertionError("padded JPEG does not decode to the original size")
    return padded, quality


def png_bytes(image):
    buffer = io.BytesIO()
    image.save(buffer, "PNG", optimize=True)
    return buffer.getvalue()
