"""Test pictures with a marker block in their top-left corner, and finding them on a screenshot."""
import random
import re
import subprocess
from io import BytesIO
from pathlib import Path

from PIL import Image, ImageChops

GRAY_MARK = 7                 # no other pixel of the gray pattern is this dark
COLOR_MARK = (250, 5, 130)    # nor of the colour patterns this colour
PASTE_MARK = (5, 240, 60)
MARK = 4                      # the marker block is MARK x MARK pixels


def gray_value(x, y):
    """The gray pattern's pixel at (x, y) from the top-left, outside the marker."""
    return 16 + (x * 5 + y * 3 + (x * y) // 7) % 220


def gray_pattern(width, height):
    img = Image.new("L", (width, height))
    img.putdata([GRAY_MARK if x < MARK and y < MARK else gray_value(x, y)
                 for y in range(height) for x in range(width)])
    return img


def color_pattern(width, height, mark=COLOR_MARK):
    img = Image.new("RGB", (width, height))
    img.putdata([mark if x < MARK and y < MARK else
                 ((x * 3) % 200 + 20, (y * 5) % 200 + 30, ((x + y) * 2) % 100 + 100)
                 for y in range(height) for x in range(width)])
    return img


def noise(width, height, seed=21):
    rng = random.Random(seed)
    return Image.frombytes("RGB", (width, height), rng.randbytes(width * height * 3))


def write_dlr(path: Path, img: Image.Image):
    """A camera file: two text lines ending in CR LF, then the gray rows top first."""
    path.write_bytes(b"LUMACREST E2E CAMERA\r\n" + f"{img.width}x{img.height}\r\n".encode() + img.tobytes())


def find_marks(shot: Image.Image, color, size=MARK):
    """Top-left corners of every size x size block of color whose left and upper neighbours are
    not that colour."""
    if isinstance(color, int):
        color = (color, color, color)
    data = shot.tobytes()
    width = shot.width
    stride = width * 3
    pixel = bytes(color)
    run = pixel * size
    found = []
    for y in range(shot.height - size + 1):
        row = data[y * stride:(y + 1) * stride]
        start = row.find(run)
        while start >= 0:
            x = start // 3
            if start % 3 == 0 and _is_corner(data, stride, x, y, pixel, run):
                found.append((x, y))
            start = row.find(run, start + 1)
    return found


def _is_corner(data, stride, x, y, pixel, run):
    def at(px, py):
        return data[py * stride + px * 3:py * stride + px * 3 + 3]
    if x > 0 and at(x - 1, y) == pixel:
        return False
    if y > 0 and at(x, y - 1) == pixel:
        return False
    size = len(run) // 3
    return all(data[(y + dy) * stride + x * 3:(y + dy) * stride + x * 3 + len(run)] == run for dy in range(size))


def differing_pixels(shot: Image.Image, x, y, expected: Image.Image):
    """Pixels of the screenshot at (x, y) that differ from the expected picture (all of them if
    the picture does not fit on the screen)."""
    if x < 0 or y < 0 or x + expected.width > shot.width or y + expected.height > shot.height:
        return expected.width * expected.height
    crop = shot.crop((x, y, x + expected.width, y + expected.height))
    diff = ImageChops.difference(crop, expected.convert("RGB")).convert("L")
    return sum(1 for value in diff.getdata() if value)


def changed_box(before: Image.Image, after: Image.Image, top=0):
    """The box around every pixel that differs between two screenshots, below row `top`."""
    box = ImageChops.difference(before, after).crop((0, top, before.width, before.height)).getbbox()
    return (box[0], box[1] + top, box[2], box[3] + top) if box else None


def largest_difference(a: Image.Image, b: Image.Image):
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
    return max(high for _, high in diff.getextrema())


def mean_difference(a: Image.Image, b: Image.Image):
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB")).convert("L")
    values = list(diff.getdata())
    return sum(values) / len(values)


SCALE = 4   # screen text is enlarged this much before tesseract reads it


def _tesseract(img: Image.Image, *options):
    big = img.convert("L").resize((img.width * SCALE, img.height * SCALE), Image.LANCZOS)
    data = BytesIO()
    big.save(data, "PNG")
    result = subprocess.run(["tesseract", "stdin", "stdout", *options], input=data.getvalue(),
                            capture_output=True, timeout=60)
    return result.stdout.decode(errors="replace")


def read_text(strip: Image.Image) -> str:
    """One line of screen text read with tesseract (which reads the enlarged text of a status
    bar without fault); runs of blanks become one blank."""
    return re.sub(r"\s+", " ", _tesseract(strip, "--psm", "7")).strip()


def _same_word(read: str, wanted: str) -> bool:
    """The word as read, allowing one wrong letter in a longer word (an underlined mnemonic
    letter may read as another: "Qpen..." for "Open...")."""
    if read == wanted:
        return True
    return (len(read) == len(wanted) >= 4 and
            sum(1 for a, b in zip(read, wanted) if a != b) <= 1)


def find_text(img: Image.Image, label: str, one_line=False):
    """The centre of the first word of `label` where a line of text on img starts with it
    (menu items, menu titles), or None."""
    rows = [row.split("\t") for row in _tesseract(img, "--psm", "7" if one_line else "11", "tsv").splitlines()[1:]]
    lines = {}
    for row in rows:
        if len(row) == 12 and row[11].strip():
            lines.setdefault(tuple(row[1:5]), []).append(row)
    wanted = label.split()
    for words in lines.values():
        texts = [w[11] for w in words]
        for i in range(len(texts) - len(wanted) + 1):
            if all(_same_word(a, b) for a, b in zip(texts[i:i + len(wanted)], wanted)):
                left, top, width, height = (int(v) for v in words[i][6:10])
                return ((left + width // 2) // SCALE, (top + height // 2) // SCALE)
    return None
