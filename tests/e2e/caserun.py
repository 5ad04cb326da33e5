"""What the end-to-end runners (X11 here, Wayland in tests/wayland) share: one case run inside its
session with what a failure leaves behind, and the check of a page printed to a PDF file."""
import shutil
import subprocess
import traceback
from pathlib import Path

from PIL import Image

import pictures as pic


def run_in_session(session, run, out: Path) -> bool:
    """Runs run(session) inside the open session; on a failure prints the trace, keeps the last
    screenshot as failure.png and prints the end of the program's output. True when it passed."""
    try:
        run(session)
        return True
    except Exception:
        traceback.print_exc()
        if session.last_shot and session.last_shot.exists():
            shutil.copy(session.last_shot, out / "failure.png")
            print(f"last screenshot: {out / 'failure.png'}")
        if session.app_log and session.app_log.exists():
            print("program output:\n" + session.app_log.read_text(errors="replace")[-4000:])
        return False


def check_printed_page(pdf: Path, img, work: Path, out: Path, check, log, wait_for):
    """The PDF holds one page with the picture near its top-left corner at its physical size (the
    file printed at 72 dpi, as wide as the picture less a few points at a printer's resolution)."""
    # The file is complete once pdfinfo reads it.
    pages = wait_for("a complete PDF", lambda: (lambda r: r.returncode == 0 and r.stdout)(
        subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True)), 20)
    check("Pages:           1" in pages, "the PDF does not have exactly one page")
    subprocess.run(["pdftoppm", "-r", "72", "-png", "-singlefile", str(pdf), str(work / "page")], check=True)
    page = Image.open(work / "page.png").convert("RGB")
    page.save(out / "page.png")
    ink = Image.eval(page.convert("L"), lambda v: 255 if v < 250 else 0).getbbox()
    check(ink is not None, "the page is blank")
    left, top, right, bottom = ink
    log(f"page {page.size}, picture at {left},{top} {right - left}x{bottom - top}")
    check(0 < left < 60 and 0 < top < 60, "the picture is not near the page's top-left corner")
    check(img.width - 12 <= right - left <= img.width and img.height - 12 <= bottom - top <= img.height,
          "the picture is not printed at its physical size")
    printed = page.crop(ink)
    check(pic.mean_difference(printed, img.resize(printed.size, Image.BILINEAR)) < 12,
          "the printed picture differs from the image")
