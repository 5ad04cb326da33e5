#!/usr/bin/python3
"""Draws the sample pictures used by the screenshots and the end-to-end checks.

camera.dlr  a 512 x 256 Dramlock camera picture: two text lines ending in CR LF, then 8-bit
            gray rows (a sky gradient, a mast with its guy wires, hills)
camera-320.dlr the same scene at the camera's 320 x 240
harbour.png a 320 x 200 colour picture: sunset sky, sea, a boat, a lighthouse
"""
import math
import sys
from pathlib import Path

from PIL import Image, ImageDraw


def camera(path: Path, w: int = 512, h: int = 256) -> None:
    sx, sy = w / 512, h / 256
    img = Image.new("L", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            sky = 200 - y * 120 // h
            hill = int(sy * (180 + int(30 * math.sin(x / sx / 47.0)) + int(12 * math.sin(x / sx / 13.0))))
            px[x, y] = max(0, min(255, 60 + (x * 7 + y * 3) % 23 if y > hill else sky))
    d = ImageDraw.Draw(img)

    def p(x, y):
        return (int(x * sx), int(y * sy))

    d.rectangle(p(250, 40) + p(258, 200), fill=30)
    for dx in (-120, 120):
        d.line(p(254, 50) + p(254 + dx, 205), fill=45, width=2)
    d.polygon([p(230, 40), p(278, 40), p(254, 20)], fill=20)
    d.ellipse(p(400, 30) + p(440, 70), fill=250)
    header = b"DRAMLOCK CAM 1 NODE DL0LUM\r\n2026-12-14 12:00 %dx%d\r\n" % (w, h)
    path.write_bytes(header + img.tobytes())


def harbour(path: Path) -> None:
    w, h = 320, 200
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            if y < 120:
                t = y / 120
                px[x, y] = (int(40 + 215 * t), int(30 + 120 * t), int(110 - 60 * t))
            else:
                t = (y - 120) / 80
                wave = int(12 * math.sin(x / 6.0 + y / 3.0))
                px[x, y] = (20 + wave, int(60 + 40 * t) + wave, int(120 + 60 * t))
    d = ImageDraw.Draw(img)
    d.ellipse((140, 90, 180, 130), fill=(255, 210, 90))
    d.rectangle((0, 118, w, 121), fill=(250, 150, 60))
    d.polygon([(60, 150), (130, 150), (118, 166), (72, 166)], fill=(120, 40, 30))
    d.polygon([(94, 100), (94, 148), (126, 148)], fill=(240, 240, 230))
    d.line((94, 98, 94, 150), fill=(60, 40, 30), width=2)
    d.rectangle((258, 60, 276, 150), fill=(235, 235, 235))
    for y in range(70, 150, 20):
        d.rectangle((258, y, 276, y + 8), fill=(200, 30, 40))
    d.rectangle((254, 50, 280, 60), fill=(50, 50, 50))
    d.ellipse((261, 40, 273, 52), fill=(255, 250, 180))
    img.save(path)


if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "samples")
    out.mkdir(parents=True, exist_ok=True)
    camera(out / "camera.dlr")
    camera(out / "camera-320.dlr", 320, 240)
    harbour(out / "harbour.png")
