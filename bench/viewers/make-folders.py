#!/usr/bin/python3
"""The folders of the browsing benchmark, made from the start-up benchmark's photograph
(make-photo.py): pair/ holds photo1.jpg, the photograph with its marker patches in cyan, and
photo2.jpg, the photograph as it is (magenta patches), both 4000 x 3000 at quality 90; one/ holds
photo.jpg alone; big/ holds photo.jpg among 9,999 small JPEG files (links of one 64 x 48 file).

Usage: make-folders.py PHOTO_DIR OUT_DIR
"""
import importlib.util
import os
import shutil
import sys
from pathlib import Path

from PIL import Image, ImageDraw

CYAN = (0, 255, 255)
OTHERS = 9999


def marker_boxes(here):
    source = importlib.util.spec_from_file_location("make_photo", here / "make-photo.py")
    module = importlib.util.module_from_spec(source)
    source.loader.exec_module(module)
    return module.MARKER_BOXES


def main(photos, out):
    here = Path(__file__).resolve().parent
    for name in ("pair", "one", "big"):
        (out / name).mkdir(parents=True, exist_ok=True)
    first = Image.open(photos / "photo.png").convert("RGB")
    draw = ImageDraw.Draw(first)
    for left, top, right, bottom in marker_boxes(here):
        draw.rectangle((left, top, right - 1, bottom - 1), fill=CYAN)
    first.save(out / "pair" / "photo1.jpg", quality=90)
    shutil.copyfile(photos / "photo.jpg", out / "pair" / "photo2.jpg")
    shutil.copyfile(photos / "photo.jpg", out / "one" / "photo.jpg")
    shutil.copyfile(photos / "photo.jpg", out / "big" / "photo.jpg")
    small = out / "big" / "f00000.jpg"
    Image.new("RGB", (64, 48), (90, 120, 60)).save(small, quality=90)
    for i in range(1, OTHERS):
        link = out / "big" / f"f{i:05d}.jpg"
        if not link.exists():
            os.link(small, link)


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]))
