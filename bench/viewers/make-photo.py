#!/usr/bin/python3
"""Draws the start-up benchmark's 4000 x 3000 photograph: a landscape with sky, clouds, hills,
a lake, trees and film grain (natural detail at every scale, so the codecs work as hard as on
a real photo), with flat marker patches of pure magenta that the screen probe looks for.
Writes photo.jpg (quality 90), photo.png and photo.bmp (24-bit), and a 512 x 256 DLR picture
(8-bit gray rows, no header) whose marker patch is gray 23.

Usage: make-photo.py OUT_DIR
"""
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageOps

W, H = 4000, 3000
MARKER = (255, 0, 255)
# Two patches (left, top, right, bottom, exclusive): near the top-left corner for viewers that
# show the picture 1:1 from its corner, in the centre for those that centre it; a viewer that
# fits the picture to its window shows both.
MARKER_BOXES = ((160, 160, 760, 480), (1700, 1340, 2300, 1660))
DLR_SIZE = (512, 256)
DLR_MARKER_GRAY = 23
DLR_MARKER_BOX = (40, 40, 240, 160)


def fractal_noise(size, seed, octaves=7, base=8):
    """Gray noise with detail at every scale: blurred random fields of growing size, summed."""
    random.seed(seed)
    w, h = size
    acc = Image.new("L", size, 128)
    weight = 0.5
    for o in range(octaves):
        cells = base << o
        cw, ch = max(2, cells), max(2, cells * h // w)
        small = Image.effect_noise((cw, ch), 64 + random.randint(0, 16))
        layer = small.resize(size, Image.BICUBIC)
        acc = Image.blend(acc, layer, weight)
        weight *= 0.62
    return ImageOps.autocontrast(acc, cutoff=1)


def gradient(size, top, bottom):
    grad = Image.linear_gradient("L").resize(size)
    return ImageOps.colorize(grad, top, bottom)


def ridge(rng, y0, amplitude, roughness):
    """A hill line across the picture by midpoint displacement."""
    n = 257
    pts = [0.0] * n
    step, amp = n - 1, amplitude
    pts[0], pts[-1] = rng.uniform(-1, 1) * amp, rng.uniform(-1, 1) * amp
    while step > 1:
        half = step // 2
        for i in range(half, n, step):
            pts[i] = (pts[i - half] + pts[i + half]) / 2 + rng.uniform(-1, 1) * amp
        amp *= roughness
        step = half
    return [(int(i * W / (n - 1)), int(y0 + p)) for i, p in enumerate(pts)]


def textured(size, seed, dark, light):
    return ImageOps.colorize(fractal_noise(size, seed), dark, light)


def main(out):
    rng = random.Random(22)
    sky = gradient((W, H), (58, 104, 176), (214, 222, 236))
    clouds = fractal_noise((W, H), 1, octaves=6, base=4).point(lambda v: max(0, v - 120) * 2)
    photo = Image.composite(Image.new("RGB", (W, H), (250, 250, 252)), sky, clouds.filter(ImageFilter.GaussianBlur(6)))

    layers = [
        (1150, 260, 0.55, (70, 88, 110), (132, 150, 170), 2),
        (1450, 200, 0.58, (42, 70, 48), (96, 128, 80), 3),
        (1800, 150, 0.6, (30, 52, 28), (88, 118, 54), 4),
    ]
    for y0, amp, rough, dark, light, seed in layers:
        mask = Image.new("L", (W, H), 0)
        ImageDraw.Draw(mask).polygon(ridge(rng, y0, amp, rough) + [(W, H), (0, H)], fill=255)
        photo = Image.composite(textured((W, H), seed, dark, light), photo, mask)

    # A lake reflecting the sky, rippled.
    lake = Image.new("L", (W, H), 0)
    ImageDraw.Draw(lake).ellipse((900, 2050, 3300, 2700), fill=255)
    water = ImageChops.multiply(gradient((W, H), (120, 150, 190), (40, 70, 110)),
                                textured((W, H), 9, (150, 150, 150), (255, 255, 255)))
    photo = Image.composite(water, photo, lake.filter(ImageFilter.GaussianBlur(8)))

    # Trees: dark cones with lit edges, denser towards the front.
    draw = ImageDraw.Draw(photo)
    for _ in range(900):
        x = rng.randint(0, W)
        y = rng.randint(1500, H + 200)
        if 900 < x < 3300 and 2050 < y < 2700:
            continue
        h = int(40 + (y - 1500) * rng.uniform(0.12, 0.22))
        wdt = h // 3
        g = rng.randint(30, 70)
        draw.polygon([(x, y - h), (x - wdt, y), (x + wdt, y)], fill=(g // 2, g, g // 3))
        draw.line([(x, y - h), (x + wdt, y)], fill=(g + 40, g + 70, g), width=2)

    # Film grain over everything.
    grain = Image.effect_noise((W, H), 12).convert("RGB")
    photo = ImageChops.add(photo, grain, scale=1.0, offset=-128)
    photo = photo.filter(ImageFilter.UnsharpMask(radius=2, percent=60, threshold=2))

    for box in MARKER_BOXES:
        ImageDraw.Draw(photo).rectangle((box[0], box[1], box[2] - 1, box[3] - 1), fill=MARKER)
    photo.save(out + "/photo.jpg", quality=90)
    photo.save(out + "/photo.png", compress_level=6)
    photo.save(out + "/photo.bmp")

    gray = photo.convert("L").resize(DLR_SIZE, Image.BILINEAR)
    # Keep the marker gray unique to the patch.
    gray = gray.point(lambda v: v if v != DLR_MARKER_GRAY else DLR_MARKER_GRAY + 1)
    ImageDraw.Draw(gray).rectangle(
        (DLR_MARKER_BOX[0], DLR_MARKER_BOX[1], DLR_MARKER_BOX[2] - 1, DLR_MARKER_BOX[3] - 1), fill=DLR_MARKER_GRAY)
    with open(out + "/photo.dlr", "wb") as f:
        f.write(gray.tobytes())


if __name__ == "__main__":
    main(sys.argv[1])
