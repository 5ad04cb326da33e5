#!/usr/bin/env python3
"""Writes the crafted files of the malformed-file suite (tests/malformed/<format>/).

Each file is small and shows one class of damage; manifest.txt says what reading it must give.
Run from anywhere: python3 tests/malformed/make_cases.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def save(fmt, name, data):
    os.makedirs(os.path.join(HERE, fmt), exist_ok=True)
    with open(os.path.join(HERE, fmt, name), "wb") as f:
        f.write(bytes(data))


# ---------------------------------------------------------------------------------------------- BMP

def bmp(width, height, bpp, compression=0, extra=b"", pixels=b"", clr_used=0, off_bits=None, size_image=None):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression,
                       len(pixels) if size_image is None else size_image, 2835, 2835, clr_used, 0)
    off = 14 + 40 + len(extra) if off_bits is None else off_bits
    head = b"BM" + struct.pack("<IHHI", 14 + 40 + len(extra) + len(pixels), 0, 0, off)
    return head + info + extra + pixels


def palette(n):
    return b"".join(bytes((i * 40 % 256, 255 - i, i * 3 % 256, 0)) for i in range(n))


def bmp_cases():
    pal256 = palette(256)
    # Row 0: a run of 200 pixels on a 4-pixel row, then end of line; row 1: two pixels.
    save("bmp", "rle8_run_past_row.bmp", bmp(4, 2, 8, 1, pal256, bytes([200, 5, 0, 0, 2, 9, 0, 1])))
    save("bmp", "rle4_run_past_row.bmp", bmp(4, 2, 4, 2, palette(16), bytes([255, 0x12, 0, 0, 3, 0x34, 0, 1])))
    # An absolute run of 8 pixels on a 4-pixel row, then a delta far below the last row.
    save("bmp", "rle8_absolute_and_delta_past_image.bmp",
         bmp(4, 3, 8, 1, pal256, bytes([0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 2, 1, 200, 4, 9, 0, 1])))
    # An absolute run announced longer than the file.
    save("bmp", "rle8_absolute_past_end.bmp", bmp(8, 2, 8, 1, pal256, bytes([0, 40, 1, 2, 3])))
    # Two palette entries, pixel indices up to 255.
    save("bmp", "palette_index_past_palette.bmp", bmp(4, 1, 8, 0, palette(2), bytes([0, 1, 200, 255]), clr_used=2))
    save("bmp", "width_height_overflow.bmp", bmp(65536, 65536, 8, 0, pal256, bytes(16)))
    save("bmp", "size_wraps_32_bits.bmp", bmp(0x40000001, 4, 32, 0, b"", bytes(64)))
    save("bmp", "negative_width.bmp", bmp(-5, 2, 24, 0, b"", bytes(32)))
    save("bmp", "zero_height.bmp", bmp(4, 0, 24, 0, b"", bytes(16)))
    save("bmp", "zero_width.bmp", bmp(0, 3, 8, 0, pal256, bytes(16)))
    save("bmp", "top_down_most_negative_height.bmp", bmp(2, -2147483648, 24, 0, b"", bytes(24)))
    save("bmp", "top_down.bmp", bmp(2, -2, 24, 0, b"", bytes(range(16))))
    save("bmp", "uncompressed_far_past_end.bmp", bmp(10000, 10000, 24, 0, b"", bytes(100)))
    masks0 = struct.pack("<III", 0, 0, 0)
    save("bmp", "bitfields_zero_masks.bmp", bmp(3, 2, 16, 3, masks0, bytes(range(1, 17))))
    masks1 = struct.pack("<III", 0xFFFFFFFF, 0x80000000, 1)
    save("bmp", "bitfields_wide_masks.bmp", bmp(3, 2, 16, 3, masks1, bytes(range(1, 17))))
    save("bmp", "pixel_offset_past_end.bmp", bmp(4, 2, 24, 0, b"", bytes(24), off_bits=1 << 30))
    save("bmp", "palette_count_lies.bmp", bmp(2, 2, 8, 0, palette(3), bytes(8), clr_used=0xFFFFFFFF))
    save("bmp", "truncated_pixels.bmp", bmp(8, 8, 24, 0, b"", bytes(range(40))))


# ---------------------------------------------------------------------------------------------- GIF

def lzw_encode(pixels, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    codes = [clear]
    table = {bytes([i]): i for i in range(clear)}
    next_code = end + 1
    code_size = min_code_size + 1
    sizes = [code_size]
    w = b""
    for p in pixels:
        wc = w + bytes([p])
        if wc in table:
            w = wc
            continue
        codes.append(table[w])
        sizes.append(code_size)
        if next_code < 4096:
            table[wc] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        w = bytes([p])
    if w:
        codes.append(table[w])
        sizes.append(code_size)
    codes.append(end)
    sizes.append(code_size)
    return pack_codes(codes, sizes)


def pack_codes(codes, sizes):
    acc = 0
    nbits = 0
    out = bytearray()
    for c, s in zip(codes, sizes):
        acc |= c << nbits
        nbits += s
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def gif_screen(width, height, colors=4):
    bits = max(1, (colors - 1).bit_length())
    table = b"".join(bytes((i * 60 % 256, 255 - i * 60 % 256, i * 20 % 256)) for i in range(1 << bits))
    return b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | (bits - 1), 0, 0) + table


def gif_frame(width, height, data, min_code_size=2, left=0, top=0, flags=0, gce=None):
    out = b""
    if gce is not None:
        out += bytes((0x21, 0xF9, 4, gce, 0, 0, 0, 0))
    out += b"\x2c" + struct.pack("<HHHHB", left, top, width, height, flags)
    return out + bytes([min_code_size]) + sub_blocks(data)


def gif(frames, width=4, height=4, colors=4):
    return gif_screen(width, height, colors) + b"".join(frames) + b"\x3b"


def gif_cases():
    # Codes (3 bits, min size 2): clear, 1, then 7 (well past the 6 entries defined) and 2.
    save("gif", "lzw_code_past_table.gif", gif([gif_frame(4, 1, pack_codes([4, 1, 7, 2, 5], [3] * 5))]))
    # Right after a clear, a code that is no pixel value.
    save("gif", "lzw_first_code_past_table.gif", gif([gif_frame(3, 1, pack_codes([4, 6, 1, 1, 5], [3] * 5))]))
    save("gif", "lzw_code_size_too_large.gif", gif([gif_frame(4, 4, bytes(8), min_code_size=12)]))
    # Interlaced frames with fewer rows than the pass starts (rows 4, 2 and 1 missing).
    for h in (1, 2, 3):
        px = bytes((y * 5 + x) % 4 for y in range(h) for x in range(5))
        save("gif", "interlaced_%d_rows.gif" % h, gif([gif_frame(5, h, lzw_encode(px, 2), flags=0x40)], 5, h))
    # More pixel data than the frame holds (interlaced and not).
    px = bytes(i % 4 for i in range(60))
    save("gif", "interlaced_data_past_frame.gif", gif([gif_frame(3, 2, lzw_encode(px, 2), flags=0x40)]))
    save("gif", "data_past_frame.gif", gif([gif_frame(3, 2, lzw_encode(px, 2))]))
    # A 2-colour table, pixels using indices 0..3.
    save("gif", "palette_index_past_palette.gif",
         gif([gif_frame(4, 1, lzw_encode(bytes((0, 1, 2, 3)), 2))], colors=2))
    save("gif", "width_height_overflow.gif", gif([gif_frame(65535, 65535, lzw_encode(bytes(16), 2))]))
    save("gif", "large_frame_tiny_data.gif", gif([gif_frame(10000, 10000, lzw_encode(bytes(16), 2))]))
    save("gif", "zero_size_frame.gif", gif([gif_frame(0, 0, lzw_encode(bytes(4), 2))]))
    save("gif", "zero_height_frame.gif", gif([gif_frame(7, 0, lzw_encode(bytes(4), 2))]))
    # A second "do not dispose" frame placed far outside the first.
    first = gif_frame(4, 4, lzw_encode(bytes(i % 4 for i in range(16)), 2))
    second = gif_frame(2, 2, lzw_encode(bytes((3, 3, 3, 3)), 2), left=60000, top=60000, gce=0x04)
    save("gif", "frame_outside_screen.gif", gif([first, second]))
    # 5000 one-pixel frames: only the first 4096 are counted.
    tiny = gif_frame(1, 1, lzw_encode(b"\x01", 2))
    save("gif", "frames_past_cap.gif", gif([tiny] * 5000, 1, 1))
    # The data ends in the middle of the frame.
    full = lzw_encode(bytes((x * y) % 4 for y in range(16) for x in range(16)), 2)
    save("gif", "truncated_data.gif", (gif_screen(16, 16) + gif_frame(16, 16, full))[:-12])
    # Sub-block lengths that point past the end of the file.
    save("gif", "sub_block_past_end.gif", gif_screen(4, 4) + b"\x2c" + struct.pack("<HHHHB", 0, 0, 4, 4, 0) + b"\x02\xff\x01")


# ---------------------------------------------------------------------------------------------- PCX

def pcx(xmin, ymin, xmax, ymax, bits, planes, bytes_per_line, data, tail=b""):
    h = bytearray(128)
    h[0], h[1], h[2], h[3] = 10, 5, 1, bits
    struct.pack_into("<HHHHHH", h, 4, xmin, ymin, xmax, ymax, 72, 72)
    for i in range(48):
        h[16 + i] = i * 5
    h[65] = planes
    struct.pack_into("<HH", h, 66, bytes_per_line, 1)
    return bytes(h) + data + tail


def pcx_cases():
    # A run of 63 bytes on an image of 2 lines of 4 bytes.
    save("pcx", "run_past_image_end.pcx", pcx(0, 0, 3, 1, 8, 1, 4, bytes([0xFF, 7]), b"\x0c" + bytes(768)))
    # A run that crosses from the first line into the second (allowed) and ends exactly.
    save("pcx", "run_crossing_lines.pcx", pcx(0, 0, 3, 1, 8, 1, 4, bytes([0xC6, 9, 1, 2]), b"\x0c" + bytes(range(256)) * 3))
    save("pcx", "negative_width.pcx", pcx(10, 0, 4, 0, 8, 1, 4, bytes(4)))
    save("pcx", "width_height_overflow.pcx", pcx(0, 0, 65535, 65535, 8, 1, 65535, bytes(8)))
    save("pcx", "large_image_tiny_file.pcx", pcx(0, 0, 3999, 3999, 8, 1, 4000, bytes([0xFF, 0]) * 4))
    save("pcx", "zero_bytes_per_line.pcx", pcx(0, 0, 7, 3, 8, 1, 0, b"", b"\x0c" + bytes(768)))
    save("pcx", "short_lines.pcx", pcx(0, 0, 15, 1, 8, 1, 2, bytes([1, 2, 3, 4]), b"\x0c" + bytes(range(256)) * 3))
    save("pcx", "missing_vga_palette.pcx", pcx(0, 0, 3, 0, 8, 1, 4, bytes([1, 2, 3, 4])))
    save("pcx", "too_many_planes.pcx", pcx(0, 0, 7, 0, 1, 5, 1, bytes(5)))
    save("pcx", "truncated_data.pcx", pcx(0, 0, 31, 31, 8, 1, 32, bytes(100)))
    # 4-bit pixels: a palette of 16, values all in range; 2-bit values in a 4-bit image.
    save("pcx", "two_bit_pixels.pcx", pcx(0, 0, 7, 0, 2, 1, 2, bytes([0x1B, 0x24])))


# ---------------------------------------------------------------------------------------------- TGA

def tga(image_type, width, height, depth, data, descriptor=0, cmap=None, id_len=0):
    map_type = 1 if cmap is not None else 0
    first, length, entry = (0, 0, 0)
    cmap_bytes = b""
    if cmap is not None:
        length, entry, cmap_bytes = cmap
    head = struct.pack("<BBBHHBHHHHBB", id_len, map_type, image_type, first, length, entry, 0, 0,
                       width, height, depth, descriptor)
    return head + b"I" * id_len + cmap_bytes + data


def tga_cases():
    # A repeat packet of 6 pixels on 4-pixel rows: it carries on into the next row.
    save("tga", "packet_crossing_rows.tga", tga(10, 4, 2, 24, bytes([0x85, 1, 2, 3, 0x01, 9, 9, 9, 8, 8, 8])))
    # A raw packet of 128 pixels on the last row of a 3 x 1 image.
    save("tga", "packet_past_image_end.tga", tga(10, 3, 1, 24, bytes([0x7F]) + bytes(range(128)) * 3))
    save("tga", "packet_past_image_end_8bit.tga", tga(11, 2, 2, 8, bytes([0xFF, 77])))
    cmap = (2, 24, bytes((10, 20, 30, 40, 50, 60)))
    save("tga", "palette_index_past_map.tga", tga(1, 4, 1, 8, bytes((0, 1, 2, 255)), cmap=cmap))
    save("tga", "color_map_longer_than_file.tga", tga(1, 2, 1, 8, b"", cmap=(65535, 32, bytes(40))))
    save("tga", "width_height_overflow.tga", tga(2, 65535, 65535, 32, bytes(64)))
    save("tga", "large_image_tiny_file.tga", tga(2, 4000, 4000, 24, bytes(64)))
    save("tga", "large_rle_image_tiny_file.tga", tga(10, 8000, 8000, 24, bytes([0xFF, 1, 2, 3]) * 4))
    save("tga", "zero_height.tga", tga(2, 4, 0, 24, bytes(12)))
    save("tga", "unknown_type.tga", tga(7, 2, 2, 24, bytes(12)))
    save("tga", "unknown_depth_rle.tga", tga(10, 3, 3, 13, bytes([0x82, 0x01, 0x82])))
    save("tga", "truncated_raw.tga", tga(2, 8, 8, 24, bytes(50)))
    save("tga", "truncated_packet.tga", tga(10, 4, 4, 32, bytes([0x03, 1, 2, 3, 4, 5])))
    save("tga", "id_longer_than_file.tga", tga(2, 2, 2, 24, b"", id_len=255)[:40])


# ---------------------------------------------------------------------------------------------- ICO

def ico_bitmap(width, height, bpp, colors=0):
    hdr = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bpp, 0, 0, 0, 0, colors, 0)
    pal = palette(1 << bpp) if bpp <= 8 else b""
    row = ((width * bpp + 31) // 32) * 4
    pixels = bytes((i * 7) % 256 for i in range(row * height))
    mask = bytes([0xF0, 0, 0, 0]) * height
    return hdr + pal + pixels + mask


def ico(entries, images, count=None, offsets=None):
    n = len(entries) if count is None else count
    out = struct.pack("<HHH", 0, 1, n)
    pos = 6 + 16 * len(entries)
    for i, (w, h, colors, bpp) in enumerate(entries):
        off = pos if offsets is None else offsets[i]
        out += struct.pack("<BBBBHHII", w, h, colors, 0, 1, bpp, len(images[i]), off)
        pos += len(images[i])
    return out + b"".join(images)


def png_file(width, height, bit_depth=8, color_type=2, raw=None):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type]
    if raw is None:
        row = (width * channels * bit_depth + 7) // 8
        raw = b"".join(b"\x00" + bytes((x + y) % 256 for x in range(row)) for y in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ico_cases():
    good = ico_bitmap(4, 4, 4)
    save("ico", "count_past_directory.ico", ico([(4, 4, 16, 4)], [good], count=6))
    save("ico", "offset_past_end.ico", ico([(4, 4, 16, 4)], [good], offsets=[1 << 20]))
    save("ico", "size_differs_from_bitmap.ico", ico([(16, 16, 16, 4)], [good]))
    save("ico", "depth_not_an_icon_depth.ico", ico([(4, 4, 0, 16)], [good]))
    save("ico", "zero_images.ico", struct.pack("<HHH", 0, 1, 0))
    save("ico", "palette_index_past_colors.ico", ico([(4, 4, 3, 4)], [good]))
    save("ico", "truncated_pixels.ico", ico([(32, 32, 0, 32)], [ico_bitmap(32, 32, 32)[:300]]))
    save("ico", "png_size_lies.ico", ico([(0, 0, 0, 32)], [png_file(3, 2)])[:-2] + b"\x00\x00")
    huge = ico([(0, 0, 0, 32)], [png_file(3, 2)])
    huge = huge[:14] + struct.pack("<I", 0xFFFFFFF0) + huge[18:]
    save("ico", "png_length_huge.ico", huge)
    save("ico", "png_dimensions_huge.ico", ico([(0, 0, 0, 32)], [png_file(100000, 100000, raw=b"\x00")]))
    save("ico", "offset_into_directory.ico", ico([(4, 4, 16, 4)], [good], offsets=[0]))


# ---------------------------------------------------------------------------------------------- DLR

def raw_cases():
    save("raw", "short_file.dlr", bytes(range(256)) * 2)
    save("raw", "crlf_inside_pixels.dlr", b"CAM\r\n" + bytes(range(64)) + b"\r\n" + bytes(64))
    save("raw", "header_longer_than_max.dlr", b"X" * 300 + b"\r\n" + bytes(range(64)))
    save("raw", "empty.dlr", b"")


# ---------------------------------------------------------------------------------------------- JPEG

def jpeg_cases():
    base = os.path.join(HERE, "jpeg", "progressive_base.jpg")
    if not os.path.exists(base):
        return
    data = open(base, "rb").read()
    sos = data.rfind(b"\xff\xda")
    eoi = len(data) - 2
    scan = data[sos:eoi]
    save("jpeg", "too_many_scans.jpg", data[:eoi] + scan * 120 + b"\xff\xd9")
    save("jpeg", "truncated.jpg", data[: len(data) * 2 // 3])
    # Size fields of the frame header set to 65500 x 65500.
    sof = data.find(b"\xff\xc2")
    big = bytearray(data)
    struct.pack_into(">HH", big, sof + 5, 65500, 65500)
    save("jpeg", "width_height_overflow.jpg", bytes(big))
    zero = bytearray(data)
    struct.pack_into(">H", zero, sof + 5, 0)
    save("jpeg", "zero_height.jpg", bytes(zero))


# ---------------------------------------------------------------------------------------------- PNG

def png_cases():
    save("png", "width_height_overflow.png", png_file(100000, 100000, raw=b"\x00"))
    save("png", "zero_height.png", png_file(4, 0, raw=b""))
    save("png", "truncated.png", png_file(16, 16)[:60])
    save("png", "too_little_data.png", png_file(16, 16, raw=b"\x00" * 10))
    bad_crc = bytearray(png_file(4, 4))
    bad_crc[29] ^= 0xFF
    save("png", "bad_crc.png", bytes(bad_crc))


# ---------------------------------------------------------------------------------------------- TIFF

def tiff(width, height, bits=8, pixels=None, next_ifd=0, strip_offset=None, strip_bytes=None, extra=()):
    if pixels is None:
        pixels = bytes((i * 3) % 256 for i in range(width * height))
    tags = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, 1),
            (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, len(pixels))] + list(extra)
    tags.sort()
    ifd_at = 8
    data_at = ifd_at + 2 + 12 * len(tags) + 4
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_at))
    out += struct.pack("<H", len(tags))
    for tag, kind, count, value in tags:
        if tag == 273:
            value = data_at if strip_offset is None else strip_offset
        if tag == 279 and strip_bytes is not None:
            value = strip_bytes
        if kind == 3:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", ifd_at if next_ifd == "self" else next_ifd)
    return bytes(out) + pixels


def tiff_cases():
    save("tiff", "directory_loop.tif", tiff(4, 4, next_ifd="self"))
    save("tiff", "width_height_overflow.tif", tiff(100000, 100000, pixels=bytes(16)))
    save("tiff", "zero_height.tif", tiff(4, 0, pixels=bytes(4)))
    save("tiff", "strip_past_end.tif", tiff(8, 8, pixels=bytes(8), strip_offset=1 << 30))
    save("tiff", "strip_shorter_than_image.tif", tiff(8, 8, pixels=bytes(range(20))))
    save("tiff", "strip_bytes_huge.tif", tiff(8, 8, pixels=bytes(64), strip_bytes=0x7FFFFFFF))
    save("tiff", "truncated_directory.tif", tiff(4, 4)[:30])
    save("tiff", "bits_per_sample_odd.tif", tiff(5, 3, bits=3, pixels=bytes(range(15))))


# ------------------------------------------------------------------------------ pasted packed DIB

def dib(width, height, bpp, compression=0, extra=b"", pixels=b"", clr_used=0, size_image=None, header_size=40):
    """A packed DIB as the clipboard hands it over: the info header, masks or colour table, pixels."""
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bpp, compression,
                       len(pixels) if size_image is None else size_image, 2835, 2835, clr_used, 0)
    return info + bytes(max(0, header_size - 40)) + extra + pixels


def dib_good():
    pal256 = palette(256)
    save("good/dib", "pal8", dib(5, 3, 8, 0, pal256, bytes(range(24))))
    save("good/dib", "pal4_short_table", dib(6, 2, 4, 0, palette(5), bytes([0x01, 0x23, 0x40, 0, 0x43, 0x21, 0x04, 0]),
                                           clr_used=5))
    save("good/dib", "mono", dib(9, 2, 1, 0, palette(2), bytes([0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0])))
    save("good/dib", "rgb24", dib(3, 2, 24, 0, b"", bytes(range(24))))
    save("good/dib", "rgb24_top_down", dib(3, -2, 24, 0, b"", bytes(range(24))))
    save("good/dib", "rgb555", dib(3, 2, 16, 0, b"", bytes(range(16))))
    save("good/dib", "bitfields565", dib(3, 2, 16, 3, struct.pack("<III", 0xF800, 0x07E0, 0x001F), bytes(range(16))))
    save("good/dib", "rgb32", dib(2, 2, 32, 0, b"", bytes(range(16))))
    save("good/dib", "v5_bitfields32", dib(2, 2, 32, 3, b"", bytes(range(16)), header_size=124))
    save("good/dib", "rle8", dib(4, 2, 8, 1, pal256, bytes([4, 7, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1])))
    save("good/dib", "rle4", dib(4, 2, 4, 2, palette(16), bytes([4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1])))


def dib_cases():
    pal256 = palette(256)
    ok24 = dib(3, 2, 24, 0, b"", bytes(range(24)))
    save("dib", "header_size_past_block.dib", struct.pack("<I", 4096) + ok24[4:])
    save("dib", "header_cut_short.dib", ok24[:30])
    save("dib", "header_size_below_40.dib", struct.pack("<I", 12) + ok24[4:])
    save("dib", "palette_count_lies.dib", dib(2, 2, 8, 0, palette(3), bytes(8), clr_used=0xFFFFFFFF))
    save("dib", "palette_index_past_palette.dib", dib(4, 1, 8, 0, palette(2), bytes([0, 1, 200, 255]), clr_used=2))
    save("dib", "pixels_shorter_than_rows.dib", dib(8, 8, 24, 0, b"", bytes(100)))
    save("dib", "width_height_overflow.dib", dib(65536, 65536, 8, 0, pal256, bytes(16)))
    save("dib", "row_size_wraps_32_bits.dib", dib(0x40000001, 4, 32, 0, b"", bytes(64)))
    save("dib", "negative_width.dib", dib(-5, 2, 24, 0, b"", bytes(32)))
    save("dib", "zero_height.dib", dib(4, 0, 24, 0, b"", bytes(16)))
    save("dib", "most_negative_height.dib", dib(2, -2147483648, 24, 0, b"", bytes(24)))
    save("dib", "depth_not_defined.dib", dib(2, 2, 7, 0, b"", bytes(16)))
    save("dib", "rle8_top_down.dib", dib(4, -2, 8, 1, pal256, bytes([4, 7, 0, 1])))
    save("dib", "rle8_run_past_row.dib", dib(4, 2, 8, 1, pal256, bytes([200, 5, 0, 0, 2, 9, 0, 1])))
    save("dib", "rle8_delta_past_image.dib",
         dib(4, 3, 8, 1, pal256, bytes([0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 2, 1, 200, 4, 9, 0, 1])))
    save("dib", "rle4_absolute_past_block.dib", dib(8, 2, 4, 2, palette(16), bytes([0, 40, 0x12, 0x34])))
    save("dib", "rle8_size_image_past_block.dib", dib(4, 2, 8, 1, pal256, bytes([4, 7, 0, 0, 4, 9]), size_image=1 << 30))
    save("dib", "bitfields_zero_masks.dib", dib(3, 2, 16, 3, struct.pack("<III", 0, 0, 0), bytes(range(1, 17))))
    save("dib", "bitfields_scattered_masks.dib",
         dib(3, 2, 16, 3, struct.pack("<III", 0xF00F, 0x00F0, 0x0F00), bytes(range(1, 17))))
    save("dib", "bitfields_masks_cut_off.dib", dib(3, 2, 16, 3)[:46])
    save("dib", "empty.dib", b"")


# --------------------------------------------------------------------------------------------- WebP

# A 4 x 4 lossless WebP file (RIFF, one VP8L chunk) as libwebp's encoder writes it.
WEBP_4X4 = bytes.fromhex(
    "5249464646000000574542505650384c3a0000002f03c000004fa0a86d1b8841eff7f8031d08010999b2401610"
    "d390b1062681dbfce73884d29d0f8200880d191a2c58b060c182f588fe07abf901")


def webp_vp8x(width, height, flags=0):
    body = struct.pack("<I", flags) + struct.pack("<I", width - 1)[:3] + struct.pack("<I", height - 1)[:3]
    return b"RIFF" + struct.pack("<I", 4 + 8 + len(body)) + b"WEBP" + b"VP8X" + struct.pack("<I", len(body)) + body


def webp_cases():
    save("webp", "good.webp", WEBP_4X4)
    save("webp", "truncated_header.webp", WEBP_4X4[:10])
    # the VP8L chunk announces more bytes than the RIFF size leaves for it
    save("webp", "bad_chunk_size.webp", WEBP_4X4[:16] + struct.pack("<I", 0x0FFFFFF0) + WEBP_4X4[20:])
    save("webp", "huge_canvas.webp", webp_vp8x(60000, 70000))
    save("webp", "huge_animated_canvas.webp", webp_vp8x(30000, 30000, 0x02))
    # the RIFF size still names the whole file; the lossless data stops halfway
    save("webp", "truncated_vp8l.webp", WEBP_4X4[:len(WEBP_4X4) // 2])
    save("webp", "not_webp.webp", b"RIFF" + struct.pack("<I", 4) + b"WAVE")


# --------------------------------------------------------------------------------------------- AVIF

# A 4 x 4 lossless AVIF file (ftyp, meta with one AV1 item, mdat) as avifenc -l writes it.
AVIF_4X4 = bytes.fromhex(
    "00000020667479706176696600000000617669666d6966316d6961664d413141000000f26d6574610000000000000028"
    "68646c720000000000000000706963740000000000000000000000006c696261766966000000000e7069746d00000000"
    "00010000001e696c6f6300000000440000010001000000010000011a000000540000002869696e660000000000010000"
    "001a696e6665020000000001000061763031436f6c6f72000000006a697072700000004b6970636f0000001469737065"
    "000000000000000400000004000000107069786900000000030808080000000c617631438120000000000013636f6c72"
    "6e636c780001000d0000800000001769706d610000000000000001000104010283040000005c6d64617412000a083804"
    "7d84043400803246100000008ae69bba7daa20dd57075382b18805f874fbc07cf57a8c31ffffae74d4684da1436a56b6"
    "e6c05b9b7920644f36dc97ce1b74e7fb2c16f01496d8a52dbe0342fc3a80")


def avif_with_size(width, height):
    """AVIF_4X4 with the size its spatial-extents box (ispe) gives changed."""
    at = AVIF_4X4.index(b"ispe") + 8
    return AVIF_4X4[:at] + struct.pack(">II", width, height) + AVIF_4X4[at + 8:]


def avif_payload_damaged():
    at = AVIF_4X4.index(b"mdat") + 4
    return AVIF_4X4[:at] + b"\xff" * 8 + AVIF_4X4[at + 8:]


def avif_cases():
    save("avif", "good.avif", AVIF_4X4)
    save("avif", "empty.avif", b"")
    save("avif", "truncated_ftyp.avif", AVIF_4X4[:10])
    save("avif", "truncated_meta.avif", AVIF_4X4[:120])
    save("avif", "truncated_payload.avif", AVIF_4X4[:-20])
    save("avif", "huge_size.avif", avif_with_size(20000, 20000))
    save("avif", "size_differs_from_picture.avif", avif_with_size(8, 8))
    save("avif", "damaged_payload.avif", avif_payload_damaged())
    save("avif", "box_size_past_end.avif", struct.pack(">I", 0x7FFFFFFF) + AVIF_4X4[4:])
    save("avif", "not_avif.avif", struct.pack(">I", 20) + b"ftypheic" + bytes(4) + b"mif1")


# --------------------------------------------------------------------------------------------- HEIF

# A 4 x 4 HEIC file as heif-enc -q 50 writes it: ftyp, meta (a grid image of one 64 x 64 HEVC tile,
# the grid descriptor in idat), mdat.
HEIF_4X4 = bytes.fromhex(
    "0000001c6674797068656963000000006d696631686569636d696166000001ad6d657461000000000000002168646c72"
    "000000000000000070696374000000000000000000000000000000000e7069746d000000000002000000106964617400"
    "0000000004000400000038696c6f630100000044400002000100000000000001d1000100000000000000450002000100"
    "0000000000000100000000000000080000003869696e6600000000000200000015696e66650200000100010000687663"
    "310000000015696e666502000000000200006772696400000000d869707270000000b66970636f000000766876634301"
    "03700000000000000000001ef000fcfdf8f800000f03200001001840010c01ffff03700000030090000003000003001e"
    "ba0240210001002a42010103700000030090000003000003001ea020810596eaae9ae6e04040c0800000030080000003"
    "008422000100064401c173c1890000001469737065000000000000004000000040000000146973706500000000000000"
    "0400000004000000107069786900000000030808080000001a69706d6100000000000000020001028102000202038400"
    "00001a69726566000000000000000e64696d670002000100010000004d6d646174000000412801af132178d340e53503"
    "3d004b2a1f1f0bcdb8ca853f60fabc72926f08b7e72943fe6b28048ee451896ea760e8f5fbdb7c1de205b582e59b29a7"
    "ad920ed425f0")


def heif_box(data, box_type, n=0):
    """Offset of the n-th box of that type (its size field)."""
    at = -1
    for _ in range(n + 1):
        at = data.index(box_type, at + 1)
    return at - 4


def heif_patched(at, new):
    return HEIF_4X4[:at] + new + HEIF_4X4[at + len(new):]


def heif_with_size(width, height):
    """HEIF_4X4 with the image's own spatial-extents box (ispe, after the tile's) changed."""
    return heif_patched(heif_box(HEIF_4X4, b"ispe", 1) + 12, struct.pack(">II", width, height))


def heif_with_grid_canvas(width, height):
    """HEIF_4X4 with the canvas of its grid descriptor changed; the announced size stays 4 x 4."""
    return heif_patched(heif_box(HEIF_4X4, b"idat") + 12, struct.pack(">HH", width, height))


def heif_cases():
    save("heif", "good.heic", HEIF_4X4)
    save("heif", "empty.heic", b"")
    save("heif", "truncated_ftyp.heic", HEIF_4X4[:10])
    save("heif", "truncated_meta.heic", HEIF_4X4[:120])
    save("heif", "truncated_payload.heic", HEIF_4X4[:-20])
    save("heif", "huge_size.heic", heif_with_size(20000, 20000))
    save("heif", "huge_grid_canvas.heic", heif_with_grid_canvas(65535, 65535))
    save("heif", "grid_canvas_past_size.heic", heif_with_grid_canvas(3000, 2000))
    save("heif", "damaged_payload.heic", heif_patched(heif_box(HEIF_4X4, b"mdat") + 8, b"\xff" * 12))
    save("heif", "box_size_past_end.heic", struct.pack(">I", 0x7FFFFFFF) + HEIF_4X4[4:])
    save("heif", "primary_missing.heic", heif_patched(heif_box(HEIF_4X4, b"pitm") + 12, struct.pack(">H", 9)))
    # the grid's reference to its tile (iref dimg 2 -> 1) names item 5, which does not exist
    save("heif", "tile_missing.heic", heif_patched(heif_box(HEIF_4X4, b"dimg") + 12, struct.pack(">H", 5)))
    # the tile's sequence parameter set says 66 pixels wide (one bit of its Exp-Golomb code), not a
    # whole number of coding blocks: libde265 refuses it, and writes so on stderr unless kept quiet
    sps = HEIF_4X4.index(bytes.fromhex("1ea02081")) + 2
    save("heif", "sps_width_not_whole_blocks.heic", heif_patched(sps, b"\x21"))
    save("heif", "not_heif.heic", struct.pack(">I", 20) + b"ftypavif" + bytes(4) + b"mif1")


if __name__ == "__main__":
    bmp_cases()
    gif_cases()
    pcx_cases()
    tga_cases()
    ico_cases()
    raw_cases()
    jpeg_cases()
    png_cases()
    tiff_cases()
    webp_cases()
    avif_cases()
    heif_cases()
    dib_good()
    dib_cases()
