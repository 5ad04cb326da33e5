#!/usr/bin/python3
"""Writes the soak test's documents into a folder: pictures in every format the program reads
(BMP, GIF, JPEG, PNG, ICO, TIFF with a multi-page file, TGA, PCX and headerless DLR), large
enough that an operation on them runs for a while, and damaged files among them (cut short,
overwritten headers, noise). Prints one line per file: "<name> good|damaged".

Usage: make_files.py FOLDER [MALFORMED_SUITE]"""
import os
import random
import sys

from PIL import Image

FORMATS = [  # extension, Pillow format, mode, largest side
    ("bmp", "BMP", "RGB", 2400),
    ("gif", "GIF", "P", 1600),
    ("jpg", "JPEG", "RGB", 2400),
    ("png", "PNG", "RGB", 2000),
    ("ico", "ICO", "RGBA", 256),
    ("tif", "TIFF", "RGB", 2000),
    ("tga", "TGA", "RGB", 2400),
    ("pcx", "PCX", "RGB", 1400),
]


def picture(rng, width, height, mode):
    """A smooth colour field with a few bands, so every codec gets a real picture."""
    image = Image.radial_gradient("L").resize((width, height))
    red = image
    green = Image.linear_gradient("L").resize((width, height))
    blue = green.rotate(rng.choice([90, 180, 270])).resize((width, height))
    rgb = Image.merge("RGB", (red, green, blue))
    if mode == "P":
        return rgb.convert("P", palette=Image.ADAPTIVE, colors=256)
    if mode == "RGBA":
        alpha = Image.linear_gradient("L").resize((width, height))
        return Image.merge("RGBA", (red, green, blue, alpha))
    return rgb


def write_dlr(path, rng, header):
    """512 x 256 gray pixels (the raw dialog's defaults), with a few lines of text first."""
    with open(path, "wb") as f:
        if header:
            f.write(b"DLR camera node\r\nframe 17\r\n")
        f.write(bytes(rng.randrange(256) for _ in range(512 * 256)))


def damage(data, rng, how):
    if how == "cut":
        return data[: max(16, len(data) // 3)]
    if how == "header":
        out = bytearray(data)
        for i in range(2, min(len(out), 40)):
            out[i] = rng.randrange(256)
        return bytes(out)
    return bytes(rng.randrange(256) for _ in range(4096))


def main():
    folder = sys.argv[1]
    suite = sys.argv[2] if len(sys.argv) > 2 else None
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(23)
    made = []
    for index in range(5):
        for ext, fmt, mode, side in FORMATS:
            scale = [1.0, 0.85, 0.7, 0.55, 0.4][index]
            width, height = int(side * scale), int(side * scale * 0.75)
            if ext == "ico":
                width = height = [256, 128, 64, 48, 32][index]
            name = f"doc{index}_{ext}.{ext}"
            image = picture(rng, width, height, mode)
            image.save(os.path.join(folder, name), fmt)
            made.append((name, "good"))
        name = f"doc{index}_dlr.dlr"
        write_dlr(os.path.join(folder, name), rng, index % 2 == 0)
        made.append((name, "good"))
    # Other depths: 1-bit and 8-bit gray.
    picture(rng, 900, 700, "RGB").convert("1").save(os.path.join(folder, "mono.bmp"), "BMP")
    picture(rng, 900, 700, "RGB").convert("L").save(os.path.join(folder, "gray.png"), "PNG")
    made += [("mono.bmp", "good"), ("gray.png", "good")]
    # One TIFF of three pages: the program offers the further pages as documents.
    pages = [picture(rng, 600, 450, "RGB") for _ in range(3)]
    pages[0].save(os.path.join(folder, "pages.tif"), "TIFF", save_all=True, append_images=pages[1:])
    made.append(("pages.tif", "good"))
    # Damaged copies of good files, and noise under each extension.
    for i, (ext, how) in enumerate([("png", "cut"), ("jpg", "cut"), ("gif", "cut"), ("bmp", "header"),
                                    ("tif", "header"), ("png", "noise"), ("tga", "noise"), ("pcx", "header")]):
        source = os.path.join(folder, f"doc{i % 5}_{ext}.{ext}")
        with open(source, "rb") as f:
            data = f.read()
        name = f"damaged{i}_{how}.{ext}"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(damage(data, rng, how))
        made.append((name, "damaged"))
    # A few crafted files of the malformed-file suite.
    if suite:
        for relative in ["bmp/negative_width.bmp", "gif/lzw_code_past_table.gif", "tga/truncated_packet.tga",
                         "ico/count_past_directory.ico", "png/width_height_overflow.png", "jpeg/truncated.jpg"]:
            path = os.path.join(suite, relative)
            if os.path.exists(path):
                name = "crafted_" + os.path.basename(relative)
                with open(path, "rb") as f, open(os.path.join(folder, name), "wb") as out:
                    out.write(f.read())
                made.append((name, "damaged"))
    for name, kind in made:
        print(name, kind)


if __name__ == "__main__":
    main()
