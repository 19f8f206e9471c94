#!/usr/bin/env python3
"""Draws the sample game's pictures: backgrounds and a difference picture, stand and face
pictures, rule pictures for transitions, the frame skin, the balloon, the cursor cells, the
message back, staff-roll pictures, the sprite sheets of the scene sprite and the voice button,
and the particle scene's firefly. Plain Python, no extra packages; everything is drawn from
simple shapes so the game ships nothing it did not make itself.

usage: make_pictures.py OUTPUT_FOLDER
"""
import math
import os
import struct
import sys
import zlib


def png(path, width, height, pixel):
    """Writes an RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(c))) for c in pixel(x, y)))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def background_evening(x, y):
    # Sky from deep blue to orange, a row of hills, a sun.
    sky = mix((40, 50, 120, 255), (250, 160, 90, 255), y / 480)
    dx, dy = x - 900, y - 380
    if dx * dx + dy * dy < 60 * 60:
        sky = (255, 230, 160, 255)
    hill = 480 + 50 * math.sin(x / 130.0) + 20 * math.sin(x / 37.0)
    if y > hill:
        return mix((70, 90, 60, 255), (30, 40, 30, 255), (y - hill) / 300)
    return sky


def background_room(x, y):
    # A plain room: wall, floor, a window.
    if y > 520:
        return mix((120, 90, 60, 255), (80, 55, 35, 255), (y - 520) / 200)
    if 180 < x < 520 and 120 < y < 380:
        if abs(x - 350) < 4 or abs(y - 250) < 4:
            return (200, 190, 170, 255)
        return mix((150, 200, 240, 255), (220, 240, 255, 255), (y - 120) / 260)
    return (230 - y // 20, 215 - y // 20, 190 - y // 20, 255)


def window_dusk(x, y):
    # A difference picture for the room seen at a quarter of its size: its window, 85 x 65
    # pixels from (45, 30), with the sky at dusk and a low sun behind the window bars.
    if abs(x - 42.5) <= 1 or abs(y - 32.5) <= 1:
        return (200, 190, 170, 255)
    if math.hypot(x - 64, y - 50) < 8:
        return (255, 220, 150, 255)
    return mix((70, 60, 140, 255), (250, 140, 80, 255), y / 64)


def stand(colour, hair):
    # A figure seen from the front: hair, head, body, with a soft outline.
    def pixel(x, y):
        cx = 180
        head = ((x - cx) / 70.0) ** 2 + ((y - 130) / 85.0) ** 2
        if head < 1:
            if y < 110 or ((x - cx) / 70.0) ** 2 + ((y - 100) / 90.0) ** 2 > 0.75 and y < 170:
                return hair + (255,)
            if 105 < y < 135 and (abs(x - cx + 25) < 8 or abs(x - cx - 25) < 8):
                return (40, 40, 60, 255)
            return (250, 220, 200, 255)
        half = 60 + (y - 220) * 0.35
        if 210 < y < 600 and abs(x - cx) < half:
            shade = 1.0 - abs(x - cx) / (half * 3)
            return tuple(c * shade for c in colour) + (255,)
        return (0, 0, 0, 0)
    return pixel


def face(colour, hair):
    # The same figure's head, close up, on a round plate.
    def pixel(x, y):
        d = math.hypot(x - 80, y - 80)
        if d > 78:
            return (0, 0, 0, 0)
        head = ((x - 80) / 50.0) ** 2 + ((y - 90) / 60.0) ** 2
        if head < 1:
            if y < 60:
                return hair + (255,)
            if 75 < y < 95 and (abs(x - 62) < 6 or abs(x - 98) < 6):
                return (40, 40, 60, 255)
            return (250, 220, 200, 255)
        return mix(colour, (255, 255, 255), 0.5) + (255,)
    return pixel


def rule_wipe(x, y):
    v = 255 * x / 319
    return (v, v, v, 255)


def rule_circle(x, y):
    v = min(255, 255 * math.hypot(x - 160, y - 90) / 184)
    return (v, v, v, 255)


# The frame skin's edge: the edge textures are this wide (tall) and frame.dat makes the border
# half of it. The line runs 2 pixels inside the outer edge; the rest of the border, inside the
# line, keeps the rows' writing off it.
FRAME_PART = 28


def frame_part(index):
    # The frame skin: 0 the back, 1 the side edges, 2 the top and bottom edges, 3 the corners.
    # The back (frame0) is drawn from 4 pixels inside the outer edge (frame.dat's insets), so
    # the edges are clear inside their line and the back is not laid twice there.
    edge = (120, 150, 210, 255)
    back = (20, 30, 60, 200)
    clear = (0, 0, 0, 0)
    size = FRAME_PART

    def across(u):
        # One side of an edge, u pixels in from the outer edge: a dark rim, the line, clear.
        return back if u < 2 else edge if u < 4 else clear

    def pixel(x, y):
        u, v = min(x, size - 1 - x), min(y, size - 1 - y)
        if index == 0:
            return back
        if index == 1:
            return across(u)
        if index == 2:
            return across(v)
        # The corners: a quarter ring of radius 5 meeting the straight lines.
        if u >= 7.5 or v >= 7.5:
            return across(min(u, v))
        d = math.hypot(u - 7.5, v - 7.5)
        return edge if 4.5 < d < 6.5 else clear
    return pixel


def balloon(x, y):
    # A rounded bubble with a tail at the bottom left.
    inside = ((x - 64) / 62.0) ** 2 + ((y - 26) / 24.0) ** 2 < 1
    tail = 48 <= y < 64 and 16 <= x < 16 + (64 - y)
    return (255, 255, 240, 230) if inside or tail else (0, 0, 0, 0)


def cursor(x, y):
    # Eleven 32 x 32 cells: an arrow, then variants tinted per type.
    cell, cx = divmod(x, 32)
    tint = [(255, 255, 255), (255, 220, 120), (160, 220, 255), (255, 160, 160)][cell % 4]
    if cx <= y < 24 and cx < 16 and y - cx < 18:
        edge = cx == 0 or y == cx or y - cx == 17
        return (0, 0, 0, 255) if edge else tint + (255,)
    return (0, 0, 0, 0)


def message_back(x, y):
    # The message window's back: dark, fading in at the top.
    a = 170 if y > 24 else 170 * y / 24
    return (10, 15, 35, a)


def staff_picture(hue):
    def pixel(x, y):
        t = (x + y) / 560
        return mix(hue, (255, 255, 255), t * 0.6) + (255,)
    return pixel


def sparkle(x, y):
    # Four frames of a twinkling star, 32 x 32 each: a light core and rays inside a dark amber
    # rim, so that the star stands out on the pale wall of the room as on a dark sky.
    frame, cx = divmod(x, 32)
    r = 4 + 3 * frame

    def lit(px, py):
        d = abs(px - 16) + abs(py - 16)
        return math.hypot(px - 16, py - 16) < 3 or (d < r and (abs(px - 16) < 2 or abs(py - 16) < 2))
    if lit(cx, y):
        return (255, 255, 200, 255)
    if any(lit(cx + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
        return (140, 80, 10, 255)
    return (0, 0, 0, 0)


def voice_button(x, y):
    # A speaker in three looks: plain, pointed at, pressed.
    look, cx = divmod(x, 24)
    colour = [(200, 200, 220), (255, 255, 180), (160, 200, 255)][look]
    body = 4 <= cx < 9 and 8 <= y < 16
    cone = 9 <= cx < 15 and abs(y - 12) <= (cx - 9) + 4
    wave = 17 <= cx < 20 and 6 <= y < 18
    return colour + (255,) if body or cone or wave else (0, 0, 0, 0)


def firefly(x, y):
    # A soft yellow-green glow for the particle scene: bright in the middle, fading out.
    d = math.hypot(x - 15.5, y - 15.5) / 16
    return (230, 255, 150, 255 * max(0.0, 1 - d) ** 2)


def main():
    out = sys.argv[1]
    bmp = os.path.join(out, "bmp")
    png(os.path.join(bmp, "visual", "bg01.png"), 1280, 720, background_evening)
    png(os.path.join(out, "jpeg-source", "bg02.png"), 1280, 720, background_room)
    png(os.path.join(bmp, "visual", "bg02_dusk.png"), 85, 65, window_dusk)
    png(os.path.join(bmp, "stand", "s_aoi.png"), 360, 600, stand((90, 120, 200), (60, 40, 30)))
    png(os.path.join(bmp, "stand", "s_ren.png"), 360, 600, stand((200, 90, 90), (30, 30, 40)))
    png(os.path.join(bmp, "face", "f_aoi.png"), 160, 160, face((90, 120, 200), (60, 40, 30)))
    png(os.path.join(bmp, "face", "f_ren.png"), 160, 160, face((200, 90, 90), (30, 30, 40)))
    png(os.path.join(bmp, "trans", "wipe.png"), 320, 180, rule_wipe)
    png(os.path.join(bmp, "trans", "circle.png"), 320, 180, rule_circle)
    # frame4.png (the scroll bar and arrows) is drawn by hand and kept in game/bmp.
    for i in range(4):
        png(os.path.join(bmp, "frame%d.png" % i), FRAME_PART, FRAME_PART, frame_part(i))
    png(os.path.join(bmp, "baloon.png"), 128, 64, balloon)
    png(os.path.join(bmp, "cursor.png"), 352, 32, cursor)
    png(os.path.join(bmp, "staff", "staff01.png"), 320, 240, staff_picture((90, 120, 200)))
    png(os.path.join(bmp, "staff", "staff02.png"), 320, 240, staff_picture((200, 90, 90)))
    png(os.path.join(out, "sprite", "MsgBack.png"), 1280, 220, message_back)
    png(os.path.join(out, "sprite", "sparkle.png"), 128, 32, sparkle)
    png(os.path.join(out, "sprite", "voice.png"), 72, 24, voice_button)
    png(os.path.join(bmp, "effect", "firefly.png"), 32, 32, firefly)
    # The frame skin's metrics: edges half the edge textures (the line, then room that keeps
    # the writing off it), the back 4 pixels inside the outer edge.
    os.makedirs(os.path.join(out, "data"), exist_ok=True)
    border = FRAME_PART // 2
    with open(os.path.join(out, "data", "frame.dat"), "wb") as f:
        f.write(struct.pack("<12i", border, border, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0))


if __name__ == "__main__":
    main()
