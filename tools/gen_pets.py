#!/usr/bin/python3
"""Draws the eight pets of the notch as sprite sheets, and a contact sheet to look them over.

    tools/gen_pets.py [--out ui/pets] [--contact tools/pets-contact.png]

  ui/pets/pet-<id>.webp      one sheet per pet: lossless WebP with alpha, 1536 x 1872, a grid of 8 x 9 frames
                             of 192 x 208 on a transparent background, each row's frames left-aligned; the rows
                             hold 6, 8, 8, 4, 5, 8, 6, 6 and 6 frames, and the second row is the run to the right
  tools/pets-contact.png     every pet's run row at 24 x 26 and at 15 x 16 (nearest neighbour, as the notch
                             draws them) on a dark and on a light ground, and its whole sheet at a small size

Each pet is drawn on a grid of 24 x 26 cells, the size the bar shows it at, and every cell becomes an 8 x 8
block of the frame, so a frame scaled down by nearest neighbour shows exactly the cells drawn. A dark outline is
traced around every figure so that it reads on the dark and on the light notch alike.

Rows, from the top: 0 idle (a slow breath), 1 run right, 2 run left, 3 wave, 4 jump, 5 walk right, 6 sleep,
7 cheer, 8 sad. The page uses only the run to the right.
"""

import argparse
import math
import os

from PIL import Image, ImageDraw

GRID_W, GRID_H = 24, 26
CELL = 8
FRAME_W, FRAME_H = GRID_W * CELL, GRID_H * CELL  # 192 x 208
COLUMNS = 8
ROW_FRAMES = [6, 8, 8, 4, 5, 8, 6, 6, 6]
PET_IDS = ["bsod", "codex", "dewey", "fireball", "null-signal", "rocky", "seedy", "stacky"]

OUTLINE = (24, 20, 30, 255)
EYE = (20, 18, 26, 255)
WHITE = (250, 250, 246, 255)


def shade(rgb, f):
    """The colour darkened (f < 1) or lightened (f > 1)."""
    if f <= 1:
        return tuple(int(c * f) for c in rgb[:3]) + (255,)
    return tuple(int(c + (255 - c) * (f - 1)) for c in rgb[:3]) + (255,)


class Grid:
    """A 24 x 26 picture of cells; None is transparent."""

    def __init__(self):
        self.cells = [[None] * GRID_W for _ in range(GRID_H)]

    def set(self, x, y, colour):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < GRID_W and 0 <= y < GRID_H:
            self.cells[y][x] = colour

    def get(self, x, y):
        if 0 <= x < GRID_W and 0 <= y < GRID_H:
            return self.cells[y][x]
        return None

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(int(y0), int(y1) + 1):
            for x in range(int(x0), int(x1) + 1):
                self.set(x, y, colour)

    def ellipse(self, cx, cy, rx, ry, colour, shaded=True):
        """A filled ellipse, lit from the top left when shaded."""
        for y in range(GRID_H):
            for x in range(GRID_W):
                dx, dy = (x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry
                d = dx * dx + dy * dy
                if d <= 1.0:
                    c = colour
                    if shaded:
                        if dx + dy > 0.75:
                            c = shade(colour, 0.72)
                        elif dx + dy < -0.9 and d > 0.35:
                            c = shade(colour, 1.35)
                    self.set(x, y, c)

    def outline(self):
        """Traces the outline: every empty cell beside a filled one."""
        edge = []
        for y in range(GRID_H):
            for x in range(GRID_W):
                if self.cells[y][x] is not None:
                    continue
                if any(self.get(x + dx, y + dy) not in (None, OUTLINE) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                    edge.append((x, y))
        for x, y in edge:
            self.cells[y][x] = OUTLINE

    def mirrored(self):
        g = Grid()
        g.cells = [list(reversed(row)) for row in self.cells]
        return g

    def image(self):
        img = Image.new("RGBA", (GRID_W, GRID_H), (0, 0, 0, 0))
        px = img.load()
        for y in range(GRID_H):
            for x in range(GRID_W):
                if self.cells[y][x] is not None:
                    px[x, y] = self.cells[y][x]
        return img.resize((FRAME_W, FRAME_H), Image.NEAREST)


# A pose says where the parts go in one frame: body lift, the two feet (x offset, lift), eyes, arms.
class Pose:
    def __init__(self, bob=0, feet=((0, 0), (0, 0)), eyes="open", arms="down", t=0.0, squash=0):
        self.bob = bob
        self.feet = feet
        self.eyes = eyes
        self.arms = arms
        self.t = t
        self.squash = squash


RUN_FEET = [((-2, 0), (2, 1)), ((-1, 0), (1, 2)), ((0, 1), (0, 2)), ((1, 2), (-1, 1)),
            ((2, 1), (-2, 0)), ((1, 2), (-1, 0)), ((0, 2), (0, 1)), ((-1, 1), (1, 2))]
RUN_BOB = [0, -1, -1, 0, 0, -1, -1, 0]


def poses_for_row(row):
    n = ROW_FRAMES[row]
    out = []
    for i in range(n):
        t = i / n
        if row == 0:  # idle: breathe, blink on the last frame
            out.append(Pose(bob=0 if i % 3 else 0, squash=1 if i in (2, 3) else 0, eyes="closed" if i == n - 1 else "open", t=t))
        elif row in (1, 2):  # run
            out.append(Pose(bob=RUN_BOB[i], feet=RUN_FEET[i], arms="swing%d" % (i % 2), t=t))
        elif row == 3:  # wave
            out.append(Pose(arms="up" if i % 2 == 0 else "up2", eyes="happy", t=t))
        elif row == 4:  # jump
            lift = [0, -2, -4, -2, 0][i]
            out.append(Pose(bob=lift, feet=((0, 1 if lift < 0 else 0), (0, 1 if lift < 0 else 0)), squash=1 if i in (0, 4) else 0,
                            arms="up" if lift < -2 else "down", t=t))
        elif row == 5:  # walk: half the stride
            f = RUN_FEET[i]
            out.append(Pose(bob=0 if i % 4 else -1, feet=tuple((fx // 2, min(fy, 1)) for fx, fy in f), t=t))
        elif row == 6:  # sleep
            out.append(Pose(squash=1 if i % 3 == 0 else 0, eyes="closed", t=t))
        elif row == 7:  # cheer
            out.append(Pose(bob=-1 if i % 2 else 0, arms="up", eyes="happy", t=t))
        else:  # sad
            out.append(Pose(bob=1, eyes="sad", t=t))
    return out


def feet(g, pose, xs, y, colour, w=2):
    """Two feet below the body at the columns xs, moved by the pose."""
    for (fx, fy), x in zip(pose.feet, xs):
        g.rect(x + fx, y - fy, x + fx + w - 1, y - fy + 1, colour)


def eyes(g, pose, left, right, y, colour=EYE, white=False):
    for x in (left, right):
        if pose.eyes == "closed":
            g.rect(x, y + 1, x + 1, y + 1, colour)
        elif pose.eyes == "happy":
            g.set(x, y + 1, colour)
            g.set(x + 1, y, colour)
            g.set(x + 2, y + 1, colour) if False else None
        elif pose.eyes == "sad":
            g.rect(x, y + 1, x + 1, y + 1, colour)
            g.set(x + (1 if x == left else 0), y, colour)
        else:
            if white:
                g.rect(x, y, x + 1, y + 1, WHITE)
                g.set(x + 1, y + 1, colour)
            else:
                g.rect(x, y, x + 1, y + 1, colour)


def arms(g, pose, lx, rx, y, colour):
    """Little arms: hanging, swinging with the run, or raised."""
    a = pose.arms
    if a == "down":
        g.rect(lx, y, lx, y + 2, colour)
        g.rect(rx, y, rx, y + 2, colour)
    elif a.startswith("swing"):
        k = 1 if a.endswith("1") else -1
        g.rect(lx, y + (1 if k > 0 else 0), lx, y + 2 + (1 if k > 0 else 0), colour)
        g.rect(rx, y + (0 if k > 0 else 1), rx, y + 2 + (0 if k > 0 else 1), colour)
    else:
        lift = 3 if a == "up" else 2
        g.rect(lx, y - lift, lx, y, colour)
        g.rect(rx, y - lift - (1 if a == "up2" else 0), rx, y, colour)


# --- the eight pets --------------------------------------------------------------------------------------

def draw_bsod(pose):
    """A little monitor in trouble: a blue screen with a sad face, on two stubby feet."""
    g = Grid()
    b = pose.bob
    frame = (70, 74, 84, 255)
    blue = (32, 96, 224, 255)
    feet(g, pose, (8, 14), 22, frame)
    g.rect(10, 19 + b, 13, 20 + b, frame)  # stand
    g.rect(3, 4 + b + pose.squash, 20, 18 + b, frame)
    g.rect(5, 6 + b + pose.squash, 18, 16 + b, blue)
    g.rect(5, 6 + b + pose.squash, 18, 6 + b + pose.squash, shade(blue, 1.3))
    eyes(g, pose, 7, 14, 8 + b, WHITE)
    # the ":(" mouth, a frown
    g.rect(9, 13 + b, 14, 13 + b, WHITE)
    g.set(8, 14 + b, WHITE)
    g.set(15, 14 + b, WHITE)
    arms(g, pose, 1, 22, 10 + b, frame)
    g.set(19, 17 + b, (120, 220, 120, 255))  # power light
    g.outline()
    return g


def draw_codex(pose):
    """A round teal robot with a dark visor that shows a prompt, and an antenna."""
    g = Grid()
    b = pose.bob
    teal = (16, 170, 134, 255)
    feet(g, pose, (8, 14), 22, shade(teal, 0.6))
    g.ellipse(12, 13 + b + pose.squash * 0.5, 9, 8.5 - pose.squash * 0.5, teal)
    g.rect(12, 2 + b, 12, 4 + b, shade(teal, 0.6))
    g.rect(11, 1 + b, 13, 2 + b, (250, 200, 60, 255))
    g.rect(6, 9 + b, 17, 14 + b, (16, 30, 36, 255))  # visor
    if pose.eyes in ("closed", "sad"):
        g.rect(8, 12 + b, 10, 12 + b, (90, 240, 200, 255))
        g.rect(13, 12 + b, 15, 12 + b, (90, 240, 200, 255))
    else:
        # ">_" on the visor
        g.set(8, 10 + b, (90, 240, 200, 255))
        g.set(9, 11 + b, (90, 240, 200, 255))
        g.set(8, 12 + b, (90, 240, 200, 255))
        if int(pose.t * 8) % 2 == 0 or pose.eyes == "happy":
            g.rect(11, 13 + b, 14, 13 + b, (90, 240, 200, 255))
    arms(g, pose, 2, 21, 13 + b, shade(teal, 0.6))
    g.outline()
    return g


def draw_dewey(pose):
    """A brown owl with round glasses and ear tufts, a librarian."""
    g = Grid()
    b = pose.bob
    brown = (150, 98, 58, 255)
    feet(g, pose, (8, 14), 22, (240, 160, 40, 255))
    g.ellipse(12, 13 + b + pose.squash * 0.5, 8.5, 9 - pose.squash * 0.5, brown)
    g.ellipse(12, 16 + b, 5, 4.5, (226, 196, 150, 255), shaded=False)  # belly
    for x in range(7, 17, 3):
        g.set(x, 16 + b, shade(brown, 0.8))
        g.set(x + 1, 18 + b, shade(brown, 0.8))
    g.rect(4, 3 + b, 5, 5 + b, brown)  # tufts
    g.rect(18, 3 + b, 19, 5 + b, brown)
    # glasses
    glass = (40, 40, 48, 255)
    g.rect(5, 8 + b, 10, 12 + b, glass)
    g.rect(13, 8 + b, 18, 12 + b, glass)
    g.rect(6, 9 + b, 9, 11 + b, WHITE)
    g.rect(14, 9 + b, 17, 11 + b, WHITE)
    g.rect(11, 9 + b, 12, 9 + b, glass)
    eyes(g, pose, 7, 15, 9 + b)
    g.rect(11, 12 + b, 12, 13 + b, (240, 160, 40, 255))  # beak
    arms(g, pose, 3, 20, 13 + b, shade(brown, 0.7))
    g.outline()
    return g


def draw_fireball(pose):
    """A living flame: orange body, yellow heart, flickering tips."""
    g = Grid()
    b = pose.bob
    red = (226, 64, 32, 255)
    orange = (250, 140, 30, 255)
    yellow = (255, 222, 90, 255)
    feet(g, pose, (8, 14), 22, shade(red, 0.7))
    g.ellipse(12, 15 + b, 8, 7 - pose.squash * 0.5, red, shaded=False)
    g.ellipse(12, 15.5 + b, 6, 5.5, orange, shaded=False)
    g.ellipse(12, 17 + b, 3.5, 3, yellow, shaded=False)
    # flame tips: three tongues whose heights flicker frame by frame
    k = int(pose.t * 16)
    for i, (x, h) in enumerate(((7, 5), (11, 8), (15, 6))):
        hh = h + ((k + i) % 3) - 1
        for y in range(hh):
            w = max(0, 2 - y * 2 // max(1, hh))
            g.rect(x - w + 1, 9 + b - y, x + w + 1, 9 + b - y, red if y > hh // 2 else orange)
    eyes(g, pose, 8, 14, 13 + b)
    if pose.eyes == "happy" or pose.eyes == "open":
        g.rect(11, 17 + b, 13, 17 + b, (120, 30, 20, 255))
    arms(g, pose, 3, 20, 15 + b, red)
    g.outline()
    return g


def draw_null_signal(pose):
    """A grey-violet ghost of static with an antenna and a wavy hem; it floats instead of running."""
    g = Grid()
    b = pose.bob
    body = (150, 140, 190, 255)
    g.ellipse(12, 11 + b, 8, 8, body)
    g.rect(4, 11 + b, 19, 19 + b, body)
    # the hem waves with the frame: the feet of the pose lift its scallops
    phase = int(pose.t * 8)
    for i, x in enumerate(range(4, 20, 4)):
        lift = (phase + i) % 2
        g.rect(x, 20 + b, x + 2, 21 + b - lift, body)
    # static: a fixed speckle that moves a cell per frame
    for j in range(6):
        x = 6 + (j * 5 + phase * 3) % 12
        y = 14 + b + (j * 3) % 5
        g.set(x, y, shade(body, 1.4))
        g.set(x + 1, y, shade(body, 0.75))
    g.rect(12, 1 + b, 12, 3 + b, (90, 90, 100, 255))
    g.set(11, 1 + b, (90, 90, 100, 255))
    g.set(13, 1 + b, (90, 90, 100, 255))
    g.set(12, 0 + b, (255, 90, 90, 255) if phase % 2 == 0 else (120, 60, 60, 255))
    eyes(g, pose, 8, 14, 9 + b)
    g.rect(10, 14 + b, 13, 14 + b, EYE) if pose.eyes == "sad" else g.rect(11, 13 + b, 12, 14 + b, EYE)
    arms(g, pose, 2, 21, 12 + b, body)
    g.outline()
    return g


def draw_rocky(pose):
    """A stout grey rock with a crack, moss on top and heavy feet."""
    g = Grid()
    b = pose.bob
    grey = (140, 140, 136, 255)
    feet(g, pose, (7, 14), 22, shade(grey, 0.6), w=3)
    g.ellipse(12, 14 + b + pose.squash * 0.5, 10, 8 - pose.squash * 0.5, grey)
    for x in range(5, 19):
        if (x * 7) % 5 != 0:
            g.set(x, 6 + b + (1 if x in (5, 6, 17, 18) else 0), (90, 170, 70, 255))
    g.rect(7, 7 + b, 16, 7 + b, (110, 190, 80, 255))
    for i, (x, y) in enumerate(((17, 11), (16, 12), (17, 13), (16, 14))):
        g.set(x, y + b, shade(grey, 0.55))
    eyes(g, pose, 7, 13, 11 + b)
    g.rect(7, 9 + b, 9, 9 + b, shade(grey, 0.5))  # brows
    g.rect(13, 9 + b, 15, 9 + b, shade(grey, 0.5))
    g.rect(9, 16 + b, 12, 16 + b, shade(grey, 0.5))
    arms(g, pose, 1, 22, 14 + b, shade(grey, 0.75))
    g.outline()
    return g


def draw_seedy(pose):
    """A green seed with a sprout on its head whose two leaves sway."""
    g = Grid()
    b = pose.bob
    seed = (190, 150, 70, 255)
    green = (70, 190, 80, 255)
    feet(g, pose, (8, 14), 22, shade(seed, 0.6))
    g.ellipse(12, 15 + b + pose.squash * 0.5, 7.5, 7.5 - pose.squash * 0.5, seed)
    sway = [0, 1, 1, 0, 0, -1, -1, 0][int(pose.t * 8) % 8]
    g.rect(12, 4 + b, 12, 8 + b, shade(green, 0.7))
    g.rect(7 + sway, 3 + b, 11 + sway, 4 + b, green)
    g.rect(6 + sway, 2 + b, 8 + sway, 2 + b, green)
    g.rect(13 + sway, 2 + b, 17 + sway, 3 + b, green)
    g.rect(16 + sway, 1 + b, 18 + sway, 1 + b, green)
    g.set(12, 3 + b, shade(green, 1.3))
    eyes(g, pose, 8, 14, 13 + b)
    g.rect(7, 16 + b, 8, 16 + b, (240, 130, 130, 255))  # cheeks
    g.rect(16, 16 + b, 17, 16 + b, (240, 130, 130, 255))
    if pose.eyes != "sad":
        g.rect(11, 17 + b, 13, 17 + b, EYE)
    arms(g, pose, 3, 20, 15 + b, shade(seed, 0.6))
    g.outline()
    return g


def draw_stacky(pose):
    """Three stacked blocks, red, yellow and blue, that wobble as they run; the face on the top one."""
    g = Grid()
    b = pose.bob
    feet(g, pose, (8, 14), 22, (60, 60, 70, 255))
    k = int(pose.t * 8) % 2 if pose.feet != ((0, 0), (0, 0)) else 0
    blocks = [((40, 110, 220, 255), 15, 20, 0), ((240, 190, 40, 255), 9, 14, k), ((220, 60, 60, 255), 2, 8, -k)]
    for colour, y0, y1, dx in blocks:
        g.rect(5 + dx, y0 + b, 18 + dx, y1 + b, colour)
        g.rect(5 + dx, y0 + b, 18 + dx, y0 + b, shade(colour, 1.3))
        g.rect(18 + dx, y0 + b + 1, 18 + dx, y1 + b, shade(colour, 0.7))
    top = blocks[2][3]
    eyes(g, pose, 8 + top, 14 + top, 4 + b, WHITE if pose.eyes == "open" else WHITE)
    g.rect(10 + top, 7 + b, 13 + top, 7 + b, shade((220, 60, 60, 255), 0.5))
    g.set(11, 11 + b, shade((240, 190, 40, 255), 0.75))
    g.set(12, 12 + b, shade((240, 190, 40, 255), 0.75))
    arms(g, pose, 3, 20, 10 + b, (60, 60, 70, 255))
    g.outline()
    return g


PAINTERS = {
    "bsod": draw_bsod, "codex": draw_codex, "dewey": draw_dewey, "fireball": draw_fireball,
    "null-signal": draw_null_signal, "rocky": draw_rocky, "seedy": draw_seedy, "stacky": draw_stacky,
}


def frame_grid(pet, row, pose):
    g = PAINTERS[pet](pose)
    return g.mirrored() if row == 2 else g


def sheet(pet):
    img = Image.new("RGBA", (COLUMNS * FRAME_W, len(ROW_FRAMES) * FRAME_H), (0, 0, 0, 0))
    for row in range(len(ROW_FRAMES)):
        for i, pose in enumerate(poses_for_row(row)):
            img.paste(frame_grid(pet, row, pose).image(), (i * FRAME_W, row * FRAME_H))
    return img


def contact(sheets):
    """Every pet's run row at both notch sizes on both grounds, and each sheet small, with its id."""
    grounds = [(14, 14, 18, 255), (246, 246, 244, 255)]
    pad = 12
    label_w = 96
    big_w, big_h = 24, 26
    small_w, small_h = 15, 16
    zoom = 3  # the strip is enlarged by nearest neighbour so the cells can be seen
    strip_w = 8 * (big_w + 4) + 8 * (small_w + 4)
    row_h = max(big_h, small_h) * zoom + pad
    thumb = (192, 234)
    width = label_w + 2 * (strip_w * zoom + pad) + thumb[0] + pad
    height = len(sheets) * max(row_h * 1, thumb[1] + pad) + pad
    out = Image.new("RGBA", (width, height), (40, 40, 46, 255))
    draw = ImageDraw.Draw(out)
    y = pad
    for pet, img in sheets:
        draw.text((pad, y + 8), pet, fill=(235, 235, 235, 255))
        x = label_w
        for ground in grounds:
            strip = Image.new("RGBA", (strip_w, max(big_h, small_h)), ground)
            sx = 0
            for k in range(8):
                frame = img.crop((k * FRAME_W, FRAME_H, (k + 1) * FRAME_W, 2 * FRAME_H))
                strip.alpha_composite(frame.resize((big_w, big_h), Image.NEAREST), (sx, 0))
                sx += big_w + 4
            for k in range(8):
                frame = img.crop((k * FRAME_W, FRAME_H, (k + 1) * FRAME_W, 2 * FRAME_H))
                strip.alpha_composite(frame.resize((small_w, small_h), Image.NEAREST), (sx, 0))
                sx += small_w + 4
            out.paste(strip.resize((strip_w * zoom, strip.height * zoom), Image.NEAREST), (x, y))
            x += strip_w * zoom + pad
        small = Image.new("RGBA", img.size, grounds[0])
        small.alpha_composite(img)
        out.paste(small.resize(thumb, Image.NEAREST), (x, y))
        y += max(row_h, thumb[1] + pad)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=os.path.join(root, "ui", "pets"))
    parser.add_argument("--contact", default=os.path.join(here, "pets-contact.png"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    sheets = []
    for pet in PET_IDS:
        img = sheet(pet)
        img.save(os.path.join(args.out, "pet-%s.webp" % pet), "WEBP", lossless=True, quality=100, method=6, exact=True)
        sheets.append((pet, img))
    contact(sheets).save(args.contact, "PNG", optimize=True)


if __name__ == "__main__":
    main()
