#!/usr/bin/python3
"""End-to-end cases: the real lumacrest binary on Xvfb + openbox, driven with xdotool and
checked on root-window screenshots.

Usage: cases.py CASE --binary LUMACREST --cli LUMACREST_CLI --drop DROP_CLIENT --out DIR
The case's log, the program's output and (on failure) its last screenshot stay in DIR.
"""
import argparse
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

from PIL import Image, ImageOps

import pictures as pic
from desktop import Desktop, Failure, check, wait_for

DLR_SIZE = (200, 120)


class Case:
    def __init__(self, desk: Desktop, args, work: Path):
        self.desk = desk
        self.args = args
        self.work = work

    main = None

    def log(self, text):
        print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)

    # -- files -------------------------------------------------------------------------------
    def gray_file(self, name="camera.dlr", size=DLR_SIZE):
        img = pic.gray_pattern(*size)
        path = self.work / name
        pic.write_dlr(path, img)
        return path, img

    def color_file(self, name="colour.png", size=(180, 110), mark=pic.COLOR_MARK, dpi=None):
        img = pic.color_pattern(*size, mark=mark)
        path = self.work / name
        img.save(path, **({"dpi": dpi} if dpi else {}))
        return path, img

    # -- the program ---------------------------------------------------------------------
    def set_fit_large(self, on):
        """View > Fit Large Pictures as the next start reads it from the profile file."""
        profile = self.desk.home / "config" / "lumacrest" / "lumacrest.ini"
        profile.parent.mkdir(parents=True, exist_ok=True)
        profile.write_text(f"[Settings]\nFit Large Pictures={1 if on else 0}\n")

    def start(self, *files, cpus=None):
        self.desk.start_app(self.args.binary, *files, cpus=cpus)
        self.main = self.desk.main_window()
        return self.main

    def answer_raw_dialog(self, width, height, skip_header=True, max_header=1024):
        """Fills the four fields of "DL Image Parameter" and OKs it: the sizes through their
        mnemonics, the check box through its own (it starts checked; each press toggles it),
        the header length with Tab from the check box."""
        self.desk.wait_dialog("^DL Image Parameter$")
        self.desk.key("alt+x", "ctrl+a")
        self.desk.type(str(width))
        self.desk.key("alt+y", "ctrl+a")
        self.desk.type(str(height))
        self.desk.key(*(["alt+r"] * (2 if skip_header else 1)), delay_ms=250)
        self.desk.key("Tab", "ctrl+a")
        self.desk.type(str(max_header))
        self.desk.key("Return")
        self.desk.wait_window_gone("^DL Image Parameter$")

    def open_by_dialog(self, path, via_menu=False):
        if via_menu:
            self.click_menu(self.main, "File", "Open...")
        else:
            self.desk.key("ctrl+o")
        self.desk.wait_dialog("^Open image file$")
        self.desk.type(str(path))
        self.desk.key("Return")
        self.desk.wait_window_gone("^Open image file$")

    def save_as(self, path):
        self.click_menu(self.main, "File", "Save As...")
        self.desk.wait_dialog("^Save image file$")
        self.desk.key("ctrl+a")
        self.desk.type(str(path))
        self.desk.key("Return")
        self.desk.wait_window_gone("^Save image file$")

    def click_menu(self, main, *labels):
        """Clicks a menu title in the main window's menu bar, then each item in turn in the menus
        that open (a submenu opens by its item), finding each by its text on the screen. Only
        what changed on the screen with the last click (the menu that opened) is read."""
        mx, my, mw, _ = self.desk.geometry(main)
        bar = (mx, my, mx + min(mw, 700), my + 24)
        where = wait_for(f"the menu {labels[0]!r}", lambda: pic.find_text(
            self.desk.screenshot().crop(bar), labels[0], one_line=True))
        point = (bar[0] + where[0], bar[1] + where[1])
        for label in labels[1:]:
            before = self.desk.screenshot()
            self.desk.click(*point)
            opened = self.desk.wait_screen(f"a menu to open for {label!r}", lambda shot: (
                pic.changed_box(before, shot, top=bar[3])))
            time.sleep(0.3)
            opened = pic.changed_box(before, self.desk.screenshot(), top=bar[3]) or opened
            where = wait_for(f"the menu item {label!r}", lambda: pic.find_text(
                self.desk.screenshot().crop(opened), label), 10)
            point = (opened[0] + where[0], opened[1] + where[1])
        self.desk.click(*point)

    def wait_picture(self, expected, mark, mark_size=pic.MARK, count=1, what="the picture"):
        """Waits until `count` copies of the picture are on the screen, each exactly as expected;
        returns the top-left corner of the first."""
        def probe(shot):
            corners = pic.find_marks(shot, mark, mark_size)
            good = [c for c in corners if pic.differing_pixels(shot, c[0], c[1], expected) == 0]
            return good if len(good) == count else None
        return self.desk.wait_screen(f"{what} on the screen", probe)[0]

    def status_strip(self, shot, main, left=0, right=420):
        """The left part of the status bar (pane 0, the pointer readout)."""
        x, y, w, h = self.desk.geometry(main)
        return shot.crop((x + left, y + h - 20, x + min(right, w), y + h - 2))

    def check_time_and_size(self, panes, size):
        """The time and size panes read "Time (s): S.SSS" and "(WxHx8)"."""
        text = pic.read_text(panes)
        self.log(f"status bar: {text!r}")
        compact = re.sub(r"\s", "", text)   # the panes' separators leave the blanks uncertain
        check(re.search(r"Time\(s\):\d+\.\d{3}", compact) is not None, f"no time in {text!r}")
        check(f"({size[0]}x{size[1]}x8)" in compact, f"no size {size[0]}x{size[1]}x8 in {text!r}")

    def time_pane(self, shot, main):
        x, y, w, h = self.desk.geometry(main)
        return shot.crop((x + w // 2, y + h - 20, x + w - 70, y + h - 2))


# -- the cases ---------------------------------------------------------------------------------

def case_open_dlr(c: Case):
    """File > Open, the "DL Image Parameter" dialog answered with a size that is not the default:
    the picture appears exactly, in a child window fitted to it inside the main window."""
    path, img = c.gray_file()
    main = c.start()
    c.open_by_dialog(path, via_menu=True)
    c.answer_raw_dialog(*DLR_SIZE, max_header=200)
    x, y = c.wait_picture(img, pic.GRAY_MARK)
    mx, my, mw, mh = c.desk.geometry(main)
    c.log(f"picture at {x},{y}; main window {mx},{my} {mw}x{mh}")
    check(mx < x and x + img.width < mx + mw and my < y and y + img.height < my + mh,
          "the picture lies outside the main window")
    check(y - my > 40, "the picture covers the menu or the toolbar")
    # The child window is fitted to the picture: a few pixels right of it and below it the
    # main window's empty client area shows again.
    shot = c.desk.screenshot()
    empty = shot.getpixel((mx + mw // 2, my + mh // 2))
    right = [shot.getpixel((x + img.width + d, y + img.height // 2)) for d in range(16)]
    below = [shot.getpixel((x + img.width // 2, y + img.height + d)) for d in range(16)]
    check(empty in right and empty in below, "the child window is not fitted to the picture")
    check(right.index(empty) > 2 and below.index(empty) > 2, "the child window is smaller than the picture")
    check("camera.dlr" in c.desk.title(main), f"title {c.desk.title(main)!r} lacks the file name")
    c.desk.quit_app()


def case_zoom_readout(c: Case):
    """Keypad +, / and - zoom; the pointer readout over one image pixel is the same at every zoom
    and differs for its neighbour."""
    path, img = c.gray_file()
    main = c.start(path)
    c.answer_raw_dialog(*DLR_SIZE)
    x, y = c.wait_picture(img, pic.GRAY_MARK)
    px, py = 37, 21      # the image pixel whose readout is compared

    def readout(sx, sy, expected=None):
        """The readout once it has settled after the pointer moved to (sx, sy); with an
        expected readout, waits a little for that one before taking what is shown."""
        c.desk.move(sx, sy)
        last = None
        deadline = time.monotonic() + (8 if expected is not None else 3)
        while True:
            strip = c.status_strip(c.desk.screenshot(), main)
            settled = last is not None and pic.largest_difference(strip, last) == 0
            if expected is not None and pic.largest_difference(strip, expected) == 0:
                return strip
            if (settled and expected is None) or time.monotonic() > deadline:
                return strip
            last = strip

    at_one = readout(x + px, y + py)
    neighbour = readout(x + px + 1, y + py)
    even = readout(x + px - 1, y + py - 1)   # the pixel that 1:2 shows at (px // 2, py // 2)
    at_one.save(c.desk.out / "readout-1-1.png")
    check(pic.largest_difference(at_one, neighbour) > 0, "the readout does not follow the pointer")
    check(pic.largest_difference(at_one, even) > 0, "the readout does not follow the pointer")
    # The readout's text, read off the screen: position from the top-left, palette index and
    # RGBA of the gray pixel (no alpha plane, so the palette entry's reserved byte, 0).
    for (ix, iy), strip in (((px, py), at_one), ((px - 1, py - 1), even)):
        value = pic.gray_value(ix, iy)
        want = f"x: {ix} y: {iy} idx: {value} RGBA: ({value}, {value}, {value}, 0)"
        got = pic.read_text(strip)
        c.log(f"readout {got!r}")
        check(got == want, f"the readout reads {got!r}, expected {want!r}")
    blank = readout(x - 30, y - 30)  # outside the picture: the readout is empty
    check(pic.largest_difference(at_one, blank) > 0, "no readout over the picture")

    c.desk.move(x - 30, y - 30)
    c.desk.key("KP_Add")
    zoomed = img.resize((img.width * 2, img.height * 2), Image.NEAREST)
    x2, y2 = c.wait_picture(zoomed, pic.GRAY_MARK, pic.MARK * 2, what="the picture at 2:1")
    check(pic.largest_difference(readout(x2 + 2 * px + 1, y2 + 2 * py + 1, at_one), at_one) == 0,
          "the readout at 2:1 names another pixel")
    check(pic.largest_difference(readout(x2 + 2 * px + 2, y2 + 2 * py + 1, neighbour), neighbour) == 0,
          "the readout at 2:1 of the neighbour names another pixel")

    c.desk.move(x - 30, y - 30)
    c.desk.key("KP_Add")
    zoomed4 = img.resize((img.width * 4, img.height * 4), Image.NEAREST).crop((0, 0, 160, 160))
    x4, y4 = c.wait_picture(zoomed4, pic.GRAY_MARK, pic.MARK * 4, what="the picture at 4:1")
    check(pic.largest_difference(readout(x4 + 4 * px + 3, y4 + 4 * py + 2, at_one), at_one) == 0,
          "the readout at 4:1 names another pixel")

    c.desk.move(x - 30, y - 30)
    c.desk.key("KP_Divide")
    x1, y1 = c.wait_picture(img, pic.GRAY_MARK, what="the picture back at 1:1")
    c.desk.key("KP_Subtract")
    # At 1:2 the marker shrinks to 2 x 2 and every second pixel of the picture is shown.
    xh, yh = c.desk.wait_screen("the picture at 1:2", lambda shot: (
        pic.find_marks(shot, pic.GRAY_MARK, 2) or [None])[0])
    check(pic.largest_difference(readout(xh + px // 2, yh + py // 2, even), even) == 0,
          "the readout at 1:2 names another pixel")
    shot = c.desk.screenshot()
    check(not pic.find_marks(shot, pic.GRAY_MARK, 3), "the picture did not shrink")
    c.desk.quit_app()


def case_rotate_undo(c: Case):
    """Pixmorph > Rotate... with its dialog on the worker thread: the rotated picture (the same as
    lumacrest-cli makes), a new time in the status bar; Undo brings the picture back."""
    path, img = c.gray_file()
    main = c.start(path)
    c.answer_raw_dialog(*DLR_SIZE)
    x, y = c.wait_picture(img, pic.GRAY_MARK)
    before_time = c.time_pane(c.desk.screenshot(), main)
    expected_path = c.work / "rotated.bmp"
    subprocess.run([c.args.cli, "convert", str(path), str(expected_path), "--raw-size", *map(str, DLR_SIZE),
                    "--rotate", "30"], check=True)
    expected = Image.open(expected_path).convert("RGB")
    c.click_menu(main, "Pixmorph", "Rotate...")
    dialog = c.desk.wait_dialog("^Rotate$")
    # The dialog opens with the focus on OK: a click puts it into the angle's field, right of
    # its label in the first row.
    dx, dy, dw, _ = c.desk.geometry(dialog)
    c.desk.click(dx + dw * 3 // 4, dy + 22)
    c.desk.key("ctrl+a")
    c.desk.type("30")
    c.desk.key("Return")
    c.desk.wait_window_gone("^Rotate$")
    # The rotated picture has no marker of its own; it is found where the original was drawn.
    c.desk.wait_screen("the rotated picture", lambda shot: pic.differing_pixels(shot, x, y, expected) == 0, 60)
    after_time = c.time_pane(c.desk.screenshot(), main)
    check(pic.largest_difference(before_time, after_time) > 0, "the time in the status bar did not change")
    c.check_time_and_size(after_time, expected.size)
    c.desk.key("ctrl+z")
    c.wait_picture(img, pic.GRAY_MARK, what="the picture after Undo")
    c.check_time_and_size(c.time_pane(c.desk.screenshot(), main), img.size)
    c.desk.quit_app()


def case_cancel_long(c: Case):
    """A long Blur stopped with Esc once its progress shows: the rows done first (the bottom
    ones) are blurred, the rows it did not reach are not; Undo brings back the picture."""
    img = pic.noise(4000, 4000)
    img.paste(Image.new("RGB", (64, 64), pic.COLOR_MARK), (0, 0))
    path = c.work / "noise.png"
    img.save(path, compress_level=1)
    c.log("picture written")
    # At 1:1 first, not fitted to the window, so that the steps down reach 1:8.
    c.set_fit_large(False)
    # On one processor: the operation's row threads would finish the Blur in a fraction of a
    # second on a machine with many, before its progress shows and Esc can reach it.
    main = c.start(path, cpus="0")
    c.desk.wait_screen("the big picture", lambda shot: pic.find_marks(shot, pic.COLOR_MARK, 32), 40)
    for _ in range(3):
        c.desk.key("KP_Subtract")
    x, y = c.desk.wait_screen("the picture at 1:8", lambda shot: (
        pic.find_marks(shot, pic.COLOR_MARK, 8) or [None])[0])
    w, h = img.width // 8, img.height // 8
    c.log("at 1:8")
    time.sleep(0.5)
    shot = c.desk.screenshot()
    before = shot.crop((x, y, x + w, y + h))
    idle_panes = c.time_pane(shot, main)
    c.click_menu(main, "Pixmorph", "Filters", "Blur")
    c.desk.wait_screen("the progress in the status bar", lambda shot: pic.largest_difference(
        c.time_pane(shot, main), idle_panes) > 0, 30)
    c.desk.key("Escape")
    c.log("Esc pressed")
    # When the operation ends, the picture shows what it had done by then.
    c.desk.wait_screen("the partly blurred picture", lambda shot: pic.largest_difference(
        shot.crop((x, y, x + w, y + h)), before) > 0, 60)
    time.sleep(1.0)
    after = c.desk.screenshot().crop((x, y, x + w, y + h))
    after.save(c.desk.out / "cancelled.png")
    top = (0, 0, w, h // 8)
    bottom = (0, h - h // 8, w, h)
    top_after = after.crop(top)
    untouched = pic.largest_difference(top_after, before.crop(top)) == 0
    unfilled = len(top_after.getcolors(w * h) or []) == 1
    check(untouched or unfilled, "the top rows were blurred: the operation was not stopped")
    check(pic.largest_difference(after.crop(bottom), before.crop(bottom)) > 0,
          "the bottom rows (done first) were not blurred")
    c.log("checked; Undo")
    c.desk.key("ctrl+z")
    c.desk.wait_screen("the picture after Undo", lambda shot: pic.largest_difference(
        shot.crop((x, y, x + w, y + h)), before) == 0, 30)
    c.desk.quit_app()


def mark_side(shot, corner, color=pic.COLOR_MARK):
    """The width of the marker block whose top-left corner is at corner, on the screen."""
    x, y = corner
    side = 0
    while x + side < shot.width and shot.getpixel((x + side, y)) == color:
        side += 1
    return side


def percent_shown(c: Case, shot, main):
    """The percentage the time pane shows, or None while it shows something else."""
    match = re.search(r"(\d+)\s*%", pic.read_text(c.time_pane(shot, main)))
    return int(match.group(1)) if match else None


def case_big_blur(c: Case):
    """Blur on a 30-megapixel picture fitted to the window: the percentage and the progress bar
    advance while it runs (a screenshot is kept on the way), Esc stops it, the rows it did first
    (the bottom ones) are blurred and the others are as they were, and Undo brings the picture
    back, on the screen as before."""
    width, height = 6000, 5000
    img = pic.noise(width, height)
    img.paste(Image.new("RGB", (600, 600), pic.COLOR_MARK), (0, 0))
    path = c.work / "big.bmp"
    img.save(path)
    del img
    c.log("picture written")
    c.set_fit_large(True)
    # One processor: the row threads would finish the Blur too soon on many.
    main = c.start(path, cpus="0")
    corner = c.desk.wait_screen("the fitted picture", lambda shot: (
        pic.find_marks(shot, pic.COLOR_MARK, 16) or [None])[0], 60)
    # The whole picture, once its display copies are made: the screen stays the same.
    def settled(shot, last=[None]):
        same = last[0] is not None and pic.largest_difference(shot, last[0]) == 0
        last[0] = shot
        return shot if same else None
    shot = c.desk.wait_screen("the picture to settle", settled, 60)
    side = mark_side(shot, corner)
    check(side >= 16, f"the marker is {side} pixels wide")
    scale = side / 600
    x, y = corner
    # Inside the picture: its last screen column or row may be partly the background.
    box = (x, y, x + int(width * scale) - 3, y + int(height * scale) - 3)
    c.log(f"fitted at {scale:.4f}: {box}")
    before = shot.crop(box)
    idle_pane = c.time_pane(shot, main)
    c.click_menu(main, "Pixmorph", "Filters", "Blur")
    # Two percentages in turn (the pane changes about three times a second), then Esc at once;
    # the text is read afterwards, so that reading it does not hold Esc back.
    first = c.desk.wait_screen("the progress in the status bar", lambda shot: (
        c.time_pane(shot, main) if pic.largest_difference(c.time_pane(shot, main), idle_pane) > 0 else None), 60)
    shot = c.desk.wait_screen("the next percentage", lambda shot: (
        shot if pic.largest_difference(c.time_pane(shot, main), first) > 0 else None), 30)
    c.desk.key("Escape")
    c.log("Esc pressed")
    shot.save(c.desk.out / "blur-progress.png")
    percent = percent_shown(c, shot, main)
    c.log(f"progress {percent} % on the screen before Esc")
    check(percent is not None and percent < 100, "no percentage in the status bar while Blur ran")
    c.desk.wait_screen("the time of the stopped Blur", lambda shot: "Time" in pic.read_text(
        c.time_pane(shot, main)), 60)
    shot = c.desk.wait_screen("the partly blurred picture", lambda shot: (
        shot if pic.largest_difference(shot.crop(box), before) > 0 else None), 30)
    time.sleep(1.0)
    after = c.desk.screenshot().crop(box)
    after.save(c.desk.out / "blur-stopped.png")
    w, h = after.size
    top = (0, 0, w, h // 8)
    bottom = (0, h - h // 8, w, h)
    # Rows the operation did not reach are as they were or cleared, in one colour.
    top_after = after.crop(top)
    untouched = pic.largest_difference(top_after, before.crop(top)) == 0
    unfilled = len(top_after.getcolors(w * h) or []) == 1
    check(untouched or unfilled, "the top rows were blurred: the operation was not stopped")
    check(pic.largest_difference(after.crop(bottom), before.crop(bottom)) > 0,
          "the bottom rows (done first) were not blurred")
    c.log("checked; Undo")
    c.desk.key("ctrl+z")
    c.desk.wait_screen("the picture after Undo", lambda shot: pic.largest_difference(
        shot.crop(box), before) == 0, 30)
    c.desk.quit_app()


def case_clipboard(c: Case):
    """Copy: another client reads image/bmp and image/png; Paste of a PNG another client offers."""
    path, img = c.color_file()
    c.start(path)
    c.wait_picture(img, pic.COLOR_MARK)
    c.desk.key("ctrl+c")
    time.sleep(0.5)
    targets = c.desk.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"]).split()
    c.log(f"clipboard targets: {targets}")
    for mime, name in (("image/bmp", "copied.bmp"), ("image/png", "copied.png")):
        check(mime in targets, f"{mime} not offered on the clipboard")
        data = c.desk.run_bytes(["xclip", "-selection", "clipboard", "-t", mime, "-o"])
        out = c.work / name
        out.write_bytes(data)
        got = Image.open(out)
        check(got.size == img.size, f"{mime}: size {got.size}, expected {img.size}")
        check(pic.largest_difference(got, img) == 0, f"{mime}: the pixels differ")

    paste_path, paste_img = c.color_file("other.png", (150, 90), pic.PASTE_MARK)
    c.desk.background(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", str(paste_path)])
    time.sleep(0.8)
    c.desk.key("ctrl+v")
    c.wait_picture(paste_img, pic.PASTE_MARK, what="the pasted picture")
    c.wait_picture(img, pic.COLOR_MARK, what="the first picture, still there")
    c.desk.quit_app()


def case_save_as(c: Case):
    """Save As PNG and JPEG by the extension typed, then both reopened through File > Open."""
    path, img = c.color_file()
    c.start(path)
    first = c.wait_picture(img, pic.COLOR_MARK)
    png = c.work / "saved.png"
    c.save_as(png)
    # The save runs on the document's worker: the file appears whole when it is renamed into
    # place, and the document takes the new name (and enables Save As again) when the monitor
    # reports the end.
    wait_for("the document named saved.png", lambda: "saved.png" in c.desk.title(c.desk.main_window()))
    check(png.exists(), "no saved.png although the document took its name")
    saved = Image.open(png)
    check(saved.size == img.size and pic.largest_difference(saved, img) == 0, "the PNG written differs")
    jpg = c.work / "saved.jpg"
    c.save_as(jpg)
    wait_for("the document named saved.jpg", lambda: "saved.jpg" in c.desk.title(c.desk.main_window()))
    check(jpg.exists(), "no saved.jpg although the document took its name")
    saved_jpg = Image.open(jpg)
    check(saved_jpg.format == "JPEG" and saved_jpg.size == img.size, "no JPEG of the picture's size")
    check(pic.mean_difference(saved_jpg, img) < 6, "the JPEG is far from the picture")
    # Reopened: a second, identical copy of the PNG; the JPEG as its decoder gives it.
    c.open_by_dialog(png)
    c.wait_picture(img, pic.COLOR_MARK, count=2, what="two copies of the picture")
    c.open_by_dialog(jpg)
    decoded = saved_jpg.convert("RGB")
    where = c.desk.wait_screen("the reopened JPEG", lambda shot: find_approx(shot, decoded))
    c.log(f"JPEG reopened at {where}")
    check(where != first, "the JPEG found is the first window, not the reopened file")
    c.desk.quit_app()


def find_approx(shot, expected, tolerance=3):
    """The top-left corner of a copy of expected on the shot, allowing small differences (the
    screen shows the picture as the program's own decoder gives it)."""
    mark = expected.getpixel((1, 1))
    data = shot.load()
    for y in range(shot.height - expected.height):
        for x in range(shot.width - expected.width):
            p = data[x, y]
            if abs(p[0] - mark[0]) > 8 or abs(p[1] - mark[1]) > 8 or abs(p[2] - mark[2]) > 8:
                continue
            for sx, sy in ((x - 1, y - 1), (x, y - 1), (x - 1, y)):
                crop = shot.crop((sx, sy, sx + expected.width, sy + expected.height)) if sx >= 0 and sy >= 0 else None
                if crop is not None and pic.largest_difference(crop, expected) <= tolerance:
                    return (sx, sy)
    return None


def case_print_pdf(c: Case):
    """Print to a PDF file; the page shows the picture at 100 device pixels from the corner, at
    its physical size (72 dpi here)."""
    path, img = c.color_file(dpi=(72, 72))
    c.start(path)
    c.wait_picture(img, pic.COLOR_MARK)
    # Qt's print dialog: with no printer installed it prints to a PDF file, by default in the
    # home folder; OK prints.
    home = c.desk.home
    c.desk.key("ctrl+p")
    c.desk.wait_dialog("^Print$")
    time.sleep(0.5)
    c.desk.key("Return")
    pdfs = wait_for("the PDF", lambda: [p for p in home.glob("*.pdf") if p.stat().st_size > 0], 30)
    check(len(pdfs) == 1, f"{len(pdfs)} PDF files written")
    pdf = pdfs[0]
    c.log(f"printed to {pdf.name}")
    c.desk.wait_window_gone("^Print")
    # The file is complete once pdfinfo reads it.
    pages = wait_for("a complete PDF", lambda: (lambda r: r.returncode == 0 and r.stdout)(
        subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True)), 20)
    check("Pages:           1" in pages, "the PDF does not have exactly one page")
    subprocess.run(["pdftoppm", "-r", "72", "-png", "-singlefile", str(pdf), str(c.work / "page")], check=True)
    page = Image.open(c.work / "page.png").convert("RGB")
    page.save(c.desk.out / "page.png")
    # The picture is printed at 72 dpi, 100 printer pixels in from the printable area's corner,
    # as wide as the picture less 100 printer pixels (a few points at a printer's resolution).
    ink = Image.eval(page.convert("L"), lambda v: 255 if v < 250 else 0).getbbox()
    check(ink is not None, "the page is blank")
    left, top, right, bottom = ink
    c.log(f"page {page.size}, picture at {left},{top} {right - left}x{bottom - top}")
    check(0 < left < 60 and 0 < top < 60, "the picture is not near the page's top-left corner")
    check(img.width - 12 <= right - left <= img.width and img.height - 12 <= bottom - top <= img.height,
          "the picture is not printed at its physical size")
    printed = page.crop(ink)
    check(pic.mean_difference(printed, img.resize(printed.size, Image.BILINEAR)) < 12,
          "the printed picture differs from the image")
    c.desk.quit_app()


def case_arg_and_drop(c: Case):
    """A file named on the command line and a file dropped on the main window each open once."""
    first, first_img = c.color_file("first.png")
    dropped, dropped_img = c.color_file("dropped.png", (140, 100), pic.PASTE_MARK)
    main = c.start(first)
    c.wait_picture(first_img, pic.COLOR_MARK)
    time.sleep(1.0)
    c.wait_picture(first_img, pic.COLOR_MARK, what="still one copy of the first picture")
    mx, my, mw, mh = c.desk.geometry(main)
    rc = subprocess.run([c.args.drop, main, str(mx + mw - 150), str(my + mh - 120), str(dropped)],
                        env=c.desk.env(), timeout=20).returncode
    check(rc == 0, f"the drop client failed ({rc})")
    c.wait_picture(dropped_img, pic.PASTE_MARK, what="the dropped picture")
    time.sleep(1.0)
    c.wait_picture(dropped_img, pic.PASTE_MARK, what="still one copy of the dropped picture")
    c.wait_picture(first_img, pic.COLOR_MARK, what="still one copy of the first picture")
    c.desk.quit_app()


def case_recent_files(c: Case):
    """Files opened in one run are in the recent-file list of the next; picking one opens it."""
    first, first_img = c.color_file("first.png")
    second, second_img = c.color_file("second.png", (140, 100), pic.PASTE_MARK)
    c.start(first)
    c.wait_picture(first_img, pic.COLOR_MARK)
    c.open_by_dialog(second)
    c.wait_picture(second_img, pic.PASTE_MARK)
    c.desk.quit_app()
    ini = c.desk.home / "config" / "lumacrest" / "lumacrest.ini"
    check(ini.exists(), "no lumacrest.ini written")
    text = ini.read_text()
    c.log("lumacrest.ini:\n" + text)
    check(str(second) in text and str(first) in text, "the ini lacks the opened files")

    c.start()
    time.sleep(0.5)
    c.desk.key("alt+f")
    c.desk.key("2")   # the older of the two: the first file
    c.wait_picture(first_img, pic.COLOR_MARK, what="the first file from the list")
    c.desk.key("alt+f")
    c.desk.key("2")   # now the second file is the older one
    c.wait_picture(second_img, pic.PASTE_MARK, what="the second file from the list")
    c.desk.quit_app()



def case_browse_folder(c: Case):
    """Next, Previous, First and Last picture in a folder: natural order (img9 before img10), a
    damaged picture passed over with its message in the status bar, hidden and other files left
    out; the picture replaces the one shown in the same window."""
    nine, nine_img = c.color_file("img9.png")
    _, ten_img = c.color_file("img10.png", (140, 100), pic.PASTE_MARK)
    (c.work / "img11.png").write_bytes(b"\x89PNG\r\n\x1a\n damaged")
    twelve_img = pic.gray_pattern(160, 90)
    twelve_img.save(c.work / "img12.png")
    c.color_file(".img13.png", (150, 90), pic.PASTE_MARK)
    (c.work / "img14.txt").write_text("not a picture")
    main = c.start(nine)
    c.wait_picture(nine_img, pic.COLOR_MARK, what="img9")
    time.sleep(1.0)    # the folder is listed once the first picture is shown

    def shows(img, mark, name, gone=()):
        c.wait_picture(img, mark, what=name)
        for other_mark in gone:
            c.desk.wait_screen(f"only {name}", lambda shot: not pic.find_marks(shot, other_mark))
        wait_for(f"{name} in the title", lambda: name in c.desk.title(main), 10)
        check(len(c.desk.run(["xdotool", "search", "--onlyvisible", "--name", "^img"], check_rc=False).split()) <= 1,
              "a second window opened")

    c.desk.key("Next")       # Page Down
    shows(ten_img, pic.PASTE_MARK, "img10.png", gone=[pic.COLOR_MARK])
    c.desk.key("space")      # past the damaged img11 to img12
    shows(twelve_img, pic.GRAY_MARK, "img12.png", gone=[pic.PASTE_MARK])
    status = pic.read_text(c.status_strip(c.desk.screenshot(), main, right=700))
    c.log(f"status bar: {status!r}")
    check("Skipped" in status and "img11" in status, f"no message about img11 in {status!r}")
    c.desk.screenshot().save(c.desk.out / "after-next.png")
    c.desk.key("Home")
    shows(nine_img, pic.COLOR_MARK, "img9.png", gone=[pic.GRAY_MARK])
    c.desk.key("End")
    shows(twelve_img, pic.GRAY_MARK, "img12.png", gone=[pic.COLOR_MARK])
    c.desk.key("Prior")      # Page Up: past img11 back to img10
    shows(ten_img, pic.PASTE_MARK, "img10.png", gone=[pic.GRAY_MARK])
    c.desk.key("BackSpace")
    shows(nine_img, pic.COLOR_MARK, "img9.png", gone=[pic.PASTE_MARK])
    c.desk.quit_app()


def case_window_place(c: Case):
    """The main window's size and place are those of the last run."""
    main = c.start()
    time.sleep(0.5)
    c.desk.run(["xdotool", "windowsize", "--sync", main, "700", "520"], check_rc=False)
    c.desk.run(["xdotool", "windowmove", "--sync", main, "150", "120"], check_rc=False)
    time.sleep(0.5)
    before = c.desk.geometry(main)
    c.log(f"before: {before}")
    check(before[2:] == (700, 520), f"the window did not take the size asked: {before}")
    c.desk.quit_app()
    ini = (c.desk.home / "config" / "lumacrest" / "lumacrest.ini").read_text()
    c.log("lumacrest.ini:\n" + ini)
    main = c.start()
    time.sleep(0.5)
    after = c.desk.geometry(main)
    c.log(f"after: {after}")
    check(after[2:] == before[2:], f"size {after[2:]} after the restart, {before[2:]} before")
    check(abs(after[0] - before[0]) <= 2 and abs(after[1] - before[1]) <= 2,
          f"place {after[:2]} after the restart, {before[:2]} before")
def find_picture(shot, expected):
    """The top-left corner of the one place where the screenshot shows the picture exactly, or
    None: its top row is looked for in each screen row, then the whole picture compared."""
    data = shot.tobytes()
    stride = shot.width * 3
    top = expected.convert("RGB").crop((0, 0, expected.width, 1)).tobytes()
    found = []
    for y in range(shot.height - expected.height + 1):
        row = data[y * stride:(y + 1) * stride]
        start = row.find(top)
        while start >= 0:
            if start % 3 == 0 and pic.differing_pixels(shot, start // 3, y, expected) == 0:
                found.append((start // 3, y))
            start = row.find(top, start + 1)
    return found[0] if len(found) == 1 else None


def case_exif_upright(c: Case):
    """A camera JPEG stored on its side with an Exif orientation (6: to be turned clockwise),
    named on the command line, shows upright: the screen holds exactly Pillow's upright decode of
    the file, red top left, green top right, blue bottom left, yellow bottom right. The picture
    is unmodified: the program ends without asking to save it."""
    width, height, block = 160, 100, 16
    upright = pic.color_pattern(width, height)
    corners = {(0, 0): (255, 0, 0), (width - block, 0): (0, 255, 0),
               (0, height - block): (0, 0, 255), (width - block, height - block): (255, 255, 0)}
    for (x, y), colour in corners.items():
        upright.paste(colour, (x, y, x + block, y + block))
    path = c.work / "sideways.jpg"
    exif = Image.Exif()
    exif[0x0112] = 6
    upright.transpose(Image.Transpose.ROTATE_90).save(path, quality=95, subsampling=0, exif=exif)
    expected = ImageOps.exif_transpose(Image.open(path)).convert("RGB")
    check(expected.size == (width, height), f"Pillow turned the file to {expected.size}")

    c.start(path)
    x, y = c.desk.wait_screen("the upright picture on the screen", lambda shot: find_picture(shot, expected))
    shot = c.desk.screenshot()
    half = block // 2
    for (cx, cy), colour in corners.items():
        seen = shot.getpixel((x + cx + half, y + cy + half))
        c.log(f"corner {cx},{cy}: {seen}")
        check(all(abs(a - b) <= 24 for a, b in zip(seen, colour)), f"corner {cx},{cy} shows {seen}, not {colour}")
    c.desk.quit_app()


class Tee:
    """Prints to the console and to the case's log file alike."""
    def __init__(self, stream, path):
        self.stream = stream
        self.file = open(path, "w")

    def write(self, text):
        self.stream.write(text)
        self.file.write(text)
        self.file.flush()

    def flush(self):
        self.stream.flush()


# -- fitting, the mouse and full screen ------------------------------------------------------

PHOTO_SIZE = (1800, 1200)
FRAME = 24   # the photograph's border in the marker colour


def landscape(width, height):
    """A photograph-like picture: sky, sun, hills, a lake and trees, framed by a border of the
    marker colour so that its place on the screen is found at any scale."""
    from PIL import ImageDraw
    img = Image.new("RGB", (width, height))
    draw = ImageDraw.Draw(img)
    for y in range(height):
        t = y / height
        draw.line([(0, y), (width, y)], fill=(int(90 + 110 * t), int(150 + 70 * t), int(235 - 40 * t)))
    draw.ellipse([width * 0.70, height * 0.10, width * 0.82, height * 0.28], fill=(255, 226, 120))
    for k, (top, color) in enumerate(((0.48, (96, 134, 88)), (0.58, (64, 112, 60)), (0.70, (40, 88, 44)))):
        points = [(0, height)] + [(x, height * (top + 0.05 * ((x * (k + 3) // 97) % 7 - 3) / 3))
                                  for x in range(0, width + 60, 60)] + [(width, height)]
        draw.polygon(points, fill=color)
    draw.ellipse([width * 0.12, height * 0.76, width * 0.55, height * 0.95], fill=(70, 120, 190))
    for k in range(9):
        x = width * (0.60 + 0.04 * k)
        draw.polygon([(x, height * 0.62), (x - 30, height * 0.86), (x + 30, height * 0.86)], fill=(28, 70, 36))
        draw.rectangle([x - 5, height * 0.86, x + 5, height * 0.90], fill=(90, 60, 40))
    draw.rectangle([0, 0, width - 1, height - 1], outline=pic.COLOR_MARK, width=FRAME)
    return img


def marked_box(shot, color=pic.COLOR_MARK):
    """The box (left, top, right, bottom) around every pixel of exactly the marker colour."""
    from PIL import ImageChops
    diff = ImageChops.difference(shot, Image.new("RGB", shot.size, color)).convert("L")
    return diff.point(lambda v: 255 if v == 0 else 0).getbbox()


def photo(c: Case, name="landscape.png"):
    img = landscape(*PHOTO_SIZE)
    path = c.work / name
    img.save(path)
    return path, img


def wait_fitted(c: Case, main, what="the fitted photograph", other_than=None):
    """Waits for the whole photograph, reduced with its aspect kept, inside the main window;
    returns its box on the screen."""
    def probe(shot):
        box = marked_box(shot)
        if not box or (other_than is not None and box == other_than):
            return None
        mx, my, mw, mh = c.desk.geometry(main)
        w, h = box[2] - box[0], box[3] - box[1]
        inside = mx <= box[0] and my <= box[1] and box[2] <= mx + mw and box[3] <= my + mh
        aspect = abs(w / h - PHOTO_SIZE[0] / PHOTO_SIZE[1]) < 0.02 if h else False
        return box if inside and aspect and w < PHOTO_SIZE[0] else None
    return c.desk.wait_screen(what, probe)


def pointer_readout(c: Case, main, x, y):
    """The readout text once it has settled with the pointer at (x, y)."""
    c.desk.move(x, y)
    last = None
    for _ in range(20):
        strip = c.status_strip(c.desk.screenshot(), main)
        if last is not None and pic.largest_difference(strip, last) == 0:
            break
        last = strip
        time.sleep(0.15)
    return pic.read_text(strip)


def readout_position(text):
    found = re.search(r"x:\s*(\d+)\s*y:\s*(\d+)", text)
    check(found is not None, f"no position in the readout {text!r}")
    return int(found.group(1)), int(found.group(2))


def case_fit_open_resize(c: Case):
    """A photograph larger than its window opens fitted: whole, aspect kept, inside the main
    window. Smaller main window and Window > Tile: the fit follows the new window size."""
    path, _ = photo(c)
    main = c.start(path)
    box = wait_fitted(c, main)
    c.log(f"fitted at {box}")
    shutil.copy(c.desk.last_shot, c.desk.out / "fitted-photo.png")
    # The readout names the photograph's own pixels: the border's corner is pixel (0, 0).
    text = pointer_readout(c, main, box[0], box[1])
    c.log(f"readout at the corner {text!r}")
    check(readout_position(text) == (0, 0), f"the corner reads {text!r}")
    text = pointer_readout(c, main, box[2] - 1, box[3] - 1)
    x, y = readout_position(text)
    check(PHOTO_SIZE[0] - 1 - 4 <= x < PHOTO_SIZE[0] and PHOTO_SIZE[1] - 1 - 4 <= y < PHOTO_SIZE[1],
          f"the last corner reads {text!r}")

    c.desk.run(["xdotool", "windowsize", "--sync", main, "760", "560"])
    time.sleep(0.5)
    c.click_menu(main, "Window", "Tile")
    smaller = wait_fitted(c, main, "the photograph fitted to the tiled window", other_than=box)
    c.log(f"after the resize at {smaller}")
    check(smaller[2] - smaller[0] < box[2] - box[0], "the fit did not follow the smaller window")
    shutil.copy(c.desk.last_shot, c.desk.out / "fitted-after-resize.png")
    c.desk.quit_app()


def case_wheel_zoom(c: Case):
    """Ctrl+wheel zooms in and out by one step about the pixel under the pointer: the readout
    at the pointer stays the same while the picture grows and shrinks."""
    path, img = c.color_file(size=(180, 110))
    main = c.start(path)
    x, y = c.wait_picture(img, pic.COLOR_MARK)
    px, py = 61, 37
    at = (x + px, y + py)
    before = pointer_readout(c, main, *at)
    c.log(f"readout at 1:1 {before!r}")
    check(readout_position(before) == (px, py), f"the readout at 1:1 reads {before!r}")
    for step, size in (("up", pic.MARK * 2), ("up", pic.MARK * 4), ("down", pic.MARK * 2), ("down", pic.MARK)):
        shot_before = c.desk.screenshot()
        c.desk.run(["xdotool", "keydown", "ctrl", "click", "4" if step == "up" else "5", "keyup", "ctrl"])
        c.desk.wait_screen(f"the picture to zoom {step}", lambda shot: pic.changed_box(shot_before, shot))
        time.sleep(0.4)
        now = pointer_readout(c, main, *at)
        c.log(f"readout after wheel {step}: {now!r}")
        check(readout_position(now) == (px, py), f"after the wheel {step} the pointer is over {now!r}")
    c.wait_picture(img, pic.COLOR_MARK, what="the picture back at 1:1")
    c.desk.quit_app()


def case_double_click(c: Case):
    """A double click on the fitted photograph shows it at 1:1 with the clicked pixel under the
    pointer; another one fits it again."""
    path, _ = photo(c)
    main = c.start(path)
    box = wait_fitted(c, main)
    at = ((box[0] + box[2]) // 2 + 37, (box[1] + box[3]) // 2 - 23)
    fitted = pointer_readout(c, main, *at)
    c.log(f"readout fitted {fitted!r}")
    c.desk.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
    c.desk.wait_screen("the photograph at 1:1", lambda shot: marked_box(shot) != box)
    time.sleep(0.4)
    one = pointer_readout(c, main, *at)
    c.log(f"readout at 1:1 {one!r}")
    check(readout_position(one) == readout_position(fitted), f"1:1 shows {one!r} under the pointer, not {fitted!r}")
    # At 1:1 the photograph does not fit: the border shows on no more than two sides.
    c.desk.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
    again = wait_fitted(c, main, "the photograph fitted again")
    check(again == box, f"fitted again at {again}, first at {box}")
    c.desk.quit_app()


def case_full_screen(c: Case):
    """F11 shows the active photograph alone on black over the whole screen, fitted and
    centred; Esc (and F11 again) bring the window back exactly as it was. Page Down in full
    screen shows the next picture of the folder (a tall one) the same way."""
    from desktop import SCREEN
    path, _ = photo(c)
    tall = (900, 1500)
    landscape(*tall).save(c.work / "tall.png")
    main = c.start(path)
    box = wait_fitted(c, main)
    geometry = c.desk.geometry(main)
    c.log(f"window {geometry}, picture {box}")

    def wait_alone(what, size):
        def alone(shot):
            full = marked_box(shot)
            if not full or c.desk.geometry(main)[2:] != SCREEN:
                return None
            w, h = full[2] - full[0], full[3] - full[1]
            if not h or abs(w / h - size[0] / size[1]) >= 0.02:
                return None
            # The corners and the middle of a side the picture leaves free are black.
            beside = (SCREEN[0] // 2, 2) if w == SCREEN[0] else (2, SCREEN[1] // 2)
            corners = [shot.getpixel(p) for p in ((0, 0), (SCREEN[0] - 1, 0), (0, SCREEN[1] - 1),
                                                  (SCREEN[0] - 1, SCREEN[1] - 1), beside)]
            return full if all(p == (0, 0, 0) for p in corners) else None
        full = c.desk.wait_screen(what, alone)
        c.log(f"full screen at {full}")
        w, h = full[2] - full[0], full[3] - full[1]
        check(abs((full[0] + full[2]) - SCREEN[0]) <= 2 and abs((full[1] + full[3]) - SCREEN[1]) <= 2,
              f"the picture at {full} is not centred")
        check(w == SCREEN[0] or h == SCREEN[1], f"the picture at {full} does not fill the screen")
        return full

    for leave in ("Escape", "F11"):
        c.desk.key("F11")
        wait_alone("the photograph alone on the screen", PHOTO_SIZE)
        shutil.copy(c.desk.last_shot, c.desk.out / "full-screen.png")
        c.desk.key(leave)
        back = c.desk.wait_screen("the window as it was", lambda shot: (
            c.desk.geometry(main) == geometry and marked_box(shot) == box))
        check(back, "the window did not come back")
    time.sleep(1.0)    # the folder is listed once the first picture is shown
    c.desk.key("F11")
    wait_alone("the photograph alone on the screen", PHOTO_SIZE)
    c.desk.key("Next")
    wait_alone("the next picture alone on the screen", tall)
    shutil.copy(c.desk.last_shot, c.desk.out / "full-screen-next.png")
    wait_for("tall.png in the title", lambda: "tall.png" in c.desk.title(main), 10)
    c.desk.quit_app()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--binary", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--drop", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--deadline", type=int, default=100,
                        help="seconds before the case gives up (below the CTest time-out, so the "
                             "desktop is still torn down)")
    args = parser.parse_args()
    out = Path(args.out)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    sys.stdout = Tee(sys.stdout, out / "case.log")
    sys.stderr = sys.stdout

    def give_up(signum, _frame):
        raise Failure(f"stopped by signal {signum} (deadline or CTest time-out)")
    signal.signal(signal.SIGALRM, give_up)
    signal.signal(signal.SIGTERM, give_up)
    signal.alarm(args.deadline)
    work = Path(tempfile.mkdtemp(prefix="lumacrest-e2e-"))
    ok = False
    try:
        with Desktop(out, work / "home") as desk:
            try:
                CASES[args.case](Case(desk, args, work))
                ok = True
            except Exception:
                traceback.print_exc()
                if desk.last_shot and desk.last_shot.exists():
                    shutil.copy(desk.last_shot, out / "failure.png")
                    print(f"last screenshot: {out / 'failure.png'}")
                if desk.app_log and desk.app_log.exists():
                    print("program output:\n" + desk.app_log.read_text(errors="replace")[-4000:])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASSED" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
