"""The 28 menu icons (16 x 15) and the square icons of the program's two ICO files."""

import math

from .canvas import GOLD, GREEN, INK, NAVY, PINK, RED, SILVER, STEEL, TEAL, WHITE, Canvas, mix
from .motifs import (arrow, badge, circular_arrow, cross, document, folder, key, lock_over_folder, padlock, picture,
                     pink_folder)

W, H = 16, 15
BOLD = "DejaVuSans-Bold.ttf"
BLUE = (40, 100, 235)  # a brighter blue than the window's, so it stands off a navy menu


def _lock(c):
    folder(c, 0.5, 1.5, 11, 9)
    padlock(c, 7, 4, 8.5, 10.5)


def _unlock(c):
    folder(c, 0.5, 1.5, 11, 9, open_=True)
    padlock(c, 7, 4, 8.5, 10.5, opened=True, body=[(0, mix(GREEN, WHITE, 0.4)), (1, TEAL)])


def _open_backup(c):
    """An archive box with a green arrow rising out of it."""
    c.rect((1.5, 7.5, 14.5, 14.5), fill=[(0, mix(PINK, WHITE, 0.2)), (1, mix(PINK, RED, 0.35))], outline=INK,
           radius=0.8)
    c.rect((0.5, 5.5, 15.5, 8.5), fill=mix(PINK, RED, 0.45), outline=INK, radius=0.8)
    c.rect((6, 10, 10, 11.5), fill=INK, radius=0.6)
    arrow(c, [(8, 8), (8, 0.3)], GREEN, 2.2, 3.4, outline=INK)


def _exit(c):
    c.rect((1.5, 0.5, 9.5, 14.5), fill=[(0, TEAL), (1, mix(TEAL, INK, 0.4))], outline=INK, radius=0.8)
    c.polygon([(1.5, 0.5), (6.5, 2.5), (6.5, 14.5), (1.5, 14.5)], fill=mix(TEAL, GREEN, 0.4), outline=INK)
    c.ellipse((4.6, 7.2, 6.0, 8.6), fill=GOLD)
    arrow(c, [(8.5, 7.5), (15.5, 7.5)], RED, 2.0, 3.4)


def _change_picture(c):
    picture(c, 0.5, 1.5, 13, 10.5)
    c.line([(8.5, 14), (15, 7.5)], INK, 3.2)
    c.line([(8.5, 14), (15, 7.5)], GOLD, 1.8)
    c.polygon([(7.3, 14.8), (8.0, 12.4), (9.8, 13.9)], fill=INK)


def _restore_picture(c):
    picture(c, 0.5, 0.5, 12, 10)
    c.ellipse((6.5, 5.5, 15.5, 14.5), fill=WHITE, outline=INK)
    circular_arrow(c, 11, 10, 2.4, 150, 420, TEAL, 1.5, 1.8, outline=None)


def _decrypt_selected(c):
    for i, y in enumerate((1.5, 5.5, 9.5)):
        c.rect((0.5, y, 10.5, y + 3.5), fill=mix(GREEN, WHITE, 0.5) if i == 1 else WHITE, outline=INK, radius=0.5)
    padlock(c, 8, 4, 7.5, 10.5, opened=True, body=[(0, mix(GREEN, WHITE, 0.4)), (1, TEAL)])


def _delete(c):
    document(c, 1.5, 0.5, 10, 13.5)
    cross(c, 11.5, 10.5, 2.6, INK, 3.2)
    cross(c, 11.5, 10.5, 2.6, RED, 1.8)


def _delete_all(c):
    c.rect((2.5, 4, 13.5, 14.5), fill=[(0, SILVER), (1, STEEL)], outline=INK, radius=1.2, vertical=False)
    for x in (5.5, 8, 10.5):
        c.line([(x, 6.5), (x, 12.5)], INK, 0.9)
    c.rect((1, 2, 15, 4.5), fill=RED, outline=INK, radius=0.8)
    c.rect((6, 0.5, 10, 2.5), fill=RED, outline=INK, radius=0.6)


def _masked(c):
    c.rect((0.5, 3, 15.5, 12), fill=WHITE, outline=INK, radius=1.5)
    for x in (4, 8, 12):
        c.text((x, 8.6), "*", BOLD, 8.5, NAVY)


def _plain(c):
    c.rect((0.5, 3, 15.5, 12), fill=WHITE, outline=INK, radius=1.5)
    c.text((8, 7.2), "ab", BOLD, 7.5, NAVY)


def _help(c):
    badge(c, 8, 7.5, 7, [(0, mix(TEAL, GREEN, 0.6)), (1, TEAL)])
    c.text((8, 7.8), "?", BOLD, 10.5, WHITE)


def _about(c):
    badge(c, 8, 7.5, 7, [(0, mix(BLUE, WHITE, 0.3)), (1, BLUE)])
    c.text((8, 7.9), "i", BOLD, 10.5, WHITE)


def _menu_file(c):
    folder(c, 0.5, 1.5, 15, 12.5)


def _menu_picture(c):
    picture(c, 0.5, 1.5, 15, 12)


def _menu_password(c):
    key(c, 0.5, 0.5, 15, 14)


def _menu_help(c):
    """An open book."""
    c.polygon([(0.5, 3), (8, 4.5), (15.5, 3), (15.5, 14), (8, 14.8), (0.5, 14)], fill=TEAL, outline=INK)
    for sign in (-1, 1):
        page = [(8, 3.2), (8 + sign * 3.5, 1.2), (8 + sign * 7, 1.8), (8 + sign * 7, 12.3), (8 + sign * 3.5, 11.7),
                (8, 13.3)]
        c.polygon(page, fill=WHITE, outline=INK, width=0.9)
        for i in range(3):
            y = 4.6 + i * 2.4
            c.line([(8 + sign * 1.8, y), (8 + sign * 5.3, y - 0.6)], STEEL, 0.8, round_caps=False)


def _menu_about(c):
    pts = []
    for i in range(10):
        r = 7.3 if i % 2 == 0 else 3.2
        a = -math.pi / 2 + i * math.pi / 5
        pts.append((8 + r * math.cos(a), 8 + r * math.sin(a)))
    c.polygon(pts, fill=[(0, mix(GOLD, WHITE, 0.4)), (1, GOLD)], outline=INK, box=(0, 0, 16, 15))


def _menu_list(c):
    c.rect((1, 0.5, 15, 14.5), fill=WHITE, outline=INK, radius=1.5)
    c.rect((1, 0.5, 15, 4), fill=TEAL, outline=INK, radius=1.5)
    for y in (6.5, 9.5, 12.5):
        c.line([(3, y), (13, y)], STEEL, 1.2)


def _key(c):
    key(c, 1.5, 0.5, 14, 14, colour=mix(GREEN, WHITE, 0.2))


def _shield(c):
    pts = [(8, 0.5), (14.5, 2.8), (14, 8.5), (8, 14.5), (2, 8.5), (1.5, 2.8)]
    c.polygon(pts, fill=[(0, mix(TEAL, GREEN, 0.6)), (1, TEAL)], outline=INK, box=(0, 0, 16, 15))
    c.line([(5, 7.5), (7.3, 10), (11.5, 4.8)], WHITE, 1.8)


def _folder_open(c):
    folder(c, 0.5, 1.5, 15, 12.5, open_=True)


def _mark(c):
    lock_over_folder(c, 0.5, -0.5, 15.5)


def _container(c):
    document(c, 1.5, 0.5, 11, 14, fill=mix(PINK, WHITE, 0.5), lines=False)
    padlock(c, 4.5, 5, 7, 8.5)


def _disk(c):
    c.rect((1, 0.5, 15, 14.5), fill=[(0, BLUE), (1, mix(BLUE, NAVY, 0.6))], outline=INK, radius=1.2)
    c.rect((4, 0.5, 12, 5.5), fill=SILVER, outline=INK)
    c.rect((9.5, 1.5, 11, 4.5), fill=INK)
    c.rect((3, 8, 13, 14.5), fill=WHITE, outline=INK, radius=0.5)
    c.line([(5, 10.5), (11, 10.5)], TEAL, 1)


def _refresh(c):
    circular_arrow(c, 8, 7.8, 5.0, 20, 320, TEAL, 2.0, 2.8)


def _eye(c, closed):
    c.polygon([(0.5, 7.5), (4, 3.5), (8, 2.5), (12, 3.5), (15.5, 7.5), (12, 11.5), (8, 12.5), (4, 11.5)],
              fill=WHITE, outline=INK)
    c.ellipse((4.8, 4.3, 11.2, 10.7), fill=[(0, GREEN), (1, TEAL)])
    c.ellipse((6.6, 6.1, 9.4, 8.9), fill=INK)
    if closed:
        c.line([(2, 14), (14, 1)], WHITE, 3.0)
        c.line([(2, 14), (14, 1)], RED, 1.6)


# Index, purpose and drawing of each menu icon, in file order (menu/NN.png).
MENU_ICONS = [
    ("lock", "encrypt a folder", _lock),
    ("unlock", "decrypt a container", _unlock),
    ("open-backup", "open a backup", _open_backup),
    ("exit", "quit", _exit),
    ("change-picture", "choose a picture", _change_picture),
    ("restore-picture", "show the built-in picture", _restore_picture),
    ("decrypt-selected", "decrypt the selected entry", _decrypt_selected),
    ("delete", "delete an entry", _delete),
    ("delete-all", "delete all entries", _delete_all),
    ("masked", "masked password echo", _masked),
    ("plain", "plain password echo", _plain),
    ("help", "help topics", _help),
    ("about", "about the program", _about),
    ("file-menu", "the file menu", _menu_file),
    ("picture-menu", "the picture menu", _menu_picture),
    ("password-menu", "the password echo menu", _menu_password),
    ("help-menu", "the help menu", _menu_help),
    ("about-menu", "the about menu", _menu_about),
    ("list", "the list pop-up", _menu_list),
    ("key", "a key", _key),
    ("shield", "protection", _shield),
    ("folder-open", "an open folder", _folder_open),
    ("mark", "the program's mark", _mark),
    ("container", "an encrypted container", _container),
    ("disk", "save", _disk),
    ("refresh", "reload", _refresh),
    ("show", "show", lambda c: _eye(c, False)),
    ("hide", "hide", lambda c: _eye(c, True)),
]


def menu_icon(index):
    c = Canvas(W, H, scale=8)
    MENU_ICONS[index][2](c)
    return c.result()


def mark_icon(size):
    """The program's mark as a square icon of side size, with a soft navy tile behind it."""
    # Supersampled eightfold up to the association icon's sizes, twice beyond (quick, still smooth).
    c = Canvas(size, size, scale=8 if size <= 48 else 2)
    line = 1.0 if size <= 16 else size / 24
    if size >= 32:
        r = size * 0.16
        c.rect((0, 0, size, size), fill=[(0, mix(NAVY, WHITE, 0.15)), (1, mix(NAVY, INK, 0.5))], radius=r)
        lock_over_folder(c, size * 0.06, size * 0.04, size * 0.9, line=line)
    else:
        folder(c, 0.5, 2, 11.5, 10)
        padlock(c, 7, 4.5, 8.5, 11)
    return c.result()


def window_icon(size=32):
    """The window's icon: the padlock over a pink folder on a teal tile, drawn on a grid of 32 and
    given at size (the program's own icon at 32, the desktop's application icon at every size)."""
    # Drawn at 256 pixels or twice the size, whichever is more: enough for smooth edges, and the
    # large sizes stay quick to make.
    c = Canvas(32, 32, scale=max(8, size // 16), output=(size, size))
    c.rect((0.5, 0.5, 31.5, 31.5), fill=[(0, mix(TEAL, GREEN, 0.5)), (1, mix(TEAL, INK, 0.3))], outline=INK,
           width=1.2, radius=6)
    pink_folder(c, 3, 5, 22, 17, line=1.2)
    padlock(c, 15, 11, 14, 18, line=1.2)
    return c.result()
