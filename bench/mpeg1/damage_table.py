#!/usr/bin/env python3
"""Cut and damaged MPEG-1 clips against ffmpeg: pictures shown, MD5s and luma PSNR.

    bench/mpeg1/damage_table.py cuts   KELMIRA_DECODE CLIP...
    bench/mpeg1/damage_table.py flips  KELMIRA_DECODE CLIP...
    bench/mpeg1/damage_table.py headers KELMIRA_DECODE CLIP...
    bench/mpeg1/damage_table.py scan   KELMIRA_DECODE CLIP...

cuts:    the clip cut at random offsets, at slice and picture start codes and inside picture
         headers: pictures kelmira-decode shows, ffmpeg's count, the pictures whole before
         the cut (their next picture start code lies before it) and how many of kelmira's
         pictures carry their time and MD5 from the whole clip.
flips:   scripts/damage-clip at several densities (one flipped bit in every N bytes of video
         payload): pictures of each decoder, and the mean luma PSNR of the pictures each
         shows against its own decode of the clean clip at the same time (99 dB when equal).
headers: every bit of the picture-size and rate bytes of every repeated sequence header, of
         the temporal reference and coding type of every tenth picture header, and of the
         system header's start code and length, flipped one at a time: pictures summed.
scan:    every bit of the 4 bytes before every picture start code flipped in turn: variants
         that lose a picture against the clean clip (kelmira only).
ffmpeg is a black box here: it decodes the same files for the counts and PSNRs.
"""
import math
import os
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from y4m import read_lumas  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SQUARES = [(d - 255) * (d - 255) for d in range(511)]
JOBS = min(4, os.cpu_count() or 1)


def kelmira(tool, path, with_pictures=False):
    """[(timestamp, md5)] and, when asked, the luma planes in display order."""
    y4m = os.path.join(tempfile.gettempdir(), f"k{os.getpid()}_{abs(hash(path))}.y4m")
    args = [tool, "--quiet", "--framemd5"] + (["--y4m", y4m] if with_pictures else []) + [path]
    run = subprocess.run(args, capture_output=True, text=True)
    lines = [l.split(", ") for l in run.stdout.splitlines() if l.strip()]
    frames = [(int(l[1]), l[2]) for l in lines]
    lumas = read_lumas(y4m)[2] if with_pictures and os.path.exists(y4m) else []
    if with_pictures and os.path.exists(y4m):
        os.remove(y4m)
    return frames, lumas


def ffmpeg(path, with_pictures=False):
    """[(pts, md5)] and the luma planes."""
    scratch = tempfile.mkdtemp()
    md5 = os.path.join(scratch, "f.md5")
    raw = os.path.join(scratch, "f.yuv")
    args = ["ffmpeg", "-nostdin", "-v", "quiet", "-y", "-threads", "1", "-i", path,
            "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", md5]
    if with_pictures:
        args += ["-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                 "-pix_fmt", "yuv420p", raw]
    subprocess.run(args)
    frames = []
    if os.path.exists(md5):
        for l in open(md5):
            if l.strip() and not l.startswith("#"):
                f = [x.strip() for x in l.split(",")]
                frames.append((int(f[2]), f[5]))
        os.remove(md5)
    lumas = []
    if with_pictures and os.path.exists(raw):
        data = open(raw, "rb").read()
        os.remove(raw)
        w, h = size_of(path)
        size = w * h * 3 // 2
        lumas = [data[i * size:i * size + w * h] for i in range(len(data) // size)]
    os.rmdir(scratch)
    return frames, lumas


def size_of(path):
    data = open(path, "rb").read(1 << 16)
    i = data.index(b"\x00\x00\x01\xb3")
    return (data[i + 4] << 4 | data[i + 5] >> 4), ((data[i + 5] & 15) << 8 | data[i + 6])


def psnr(a, b):
    if a == b:
        return 99.0
    squared = sum(map(lambda x, y: SQUARES[x - y + 255], a, b))
    return min(99.0, 10 * math.log10(255 * 255 * len(a) / squared))


def mean_psnr(frames, lumas, clean):
    """Mean over the pictures shown that have a clean picture of the same time."""
    by_time = {t: luma for (t, _), luma in zip(clean[0], clean[1])}
    values = [psnr(luma, by_time[t]) for (t, _), luma in zip(frames, lumas) if t in by_time]
    return sum(values) / len(values) if values else 0.0


def codes(data, code):
    out, at = [], data.find(b"\x00\x00\x01" + bytes([code]))
    while at >= 0:
        out.append(at)
        at = data.find(b"\x00\x00\x01" + bytes([code]), at + 1)
    return out


def cuts(tool, clips, work):
    print("| clip | cut at | kind | kelmira | ffmpeg | whole before | kelmira = whole MD5 |")
    print("|---|---|---|---|---|---|---|")
    for clip in clips:
        data = open(clip, "rb").read()
        whole = set(kelmira(tool, clip)[0])
        pictures = codes(data, 0x00)
        slices = codes(data, 0x01)
        rng = random.Random(20)
        points = [(rng.randrange(len(data) // 10, len(data)), "random") for _ in range(5)]
        points += [(slices[len(slices) * k // 4], "slice start code") for k in (1, 2, 3)]
        points += [(pictures[len(pictures) * k // 3], "picture start code") for k in (1, 2)]
        points += [(pictures[len(pictures) // 2] + 6, "inside picture header")]
        for cut, kind in sorted(points):
            path = os.path.join(work, "cut.mpg")
            open(path, "wb").write(data[:cut])
            frames = kelmira(tool, path)[0]
            theirs = len(ffmpeg(path)[0])
            before = sum(1 for i in range(len(pictures) - 1) if pictures[i + 1] + 4 <= cut)
            same = sum(1 for f in frames if f in whole)
            print(f"| {os.path.basename(clip)} | {cut} | {kind} | {len(frames)} | {theirs} | "
                  f"{before} | {same} |")


def flips(tool, clips, work):
    print("| clip | one flip in every | kelmira pictures | ffmpeg pictures | kelmira dB | ffmpeg dB |")
    print("|---|---|---|---|---|---|")
    for clip in clips:
        clean_k = kelmira(tool, clip, True)
        clean_f = ffmpeg(clip, True)
        print(f"| {os.path.basename(clip)} | clean | {len(clean_k[0])} | {len(clean_f[0])} | 99 | 99 |")
        for every in (2000, 10000, 50000):
            path = os.path.join(work, "flip.mpg")
            subprocess.run([os.path.join(REPO, "scripts", "damage-clip"), clip, path, str(every),
                            str(every)], check=True)
            k = kelmira(tool, path, True)
            f = ffmpeg(path, True)
            print(f"| {os.path.basename(clip)} | {every} | {len(k[0])} | {len(f[0])} | "
                  f"{mean_psnr(*k, clean_k):.1f} | {mean_psnr(*f, clean_f):.1f} |")


def header_variants(data):
    """(what, offset, bit) of the single flips in headers."""
    out = []
    for n, at in enumerate(codes(data, 0xB3)[1:]):
        out += [("sequence header", at + 4 + b // 8, b % 8) for b in range(32)]
    for at in codes(data, 0x00)[5::10]:
        out += [("picture header", at + 4 + b // 8, b % 8) for b in range(13)]
    system = codes(data, 0xBB)[:1]
    for at in system:
        out += [("system header", at + b // 8, b % 8) for b in range(48)]
    return out


def run_variant(tool, data, offset, bit, work, n, with_ffmpeg):
    path = os.path.join(work, f"v{n}.mpg")
    damaged = bytearray(data)
    damaged[offset] ^= 0x80 >> bit
    open(path, "wb").write(damaged)
    ours = len(kelmira(tool, path)[0])
    theirs = len(ffmpeg(path)[0]) if with_ffmpeg else 0
    os.remove(path)
    return ours, theirs


def headers(tool, clips, work):
    print("| clip | header | variants | kelmira pictures | ffmpeg pictures | worst kelmira/ffmpeg |")
    print("|---|---|---|---|---|---|")
    for clip in clips:
        data = open(clip, "rb").read()
        variants = header_variants(data)
        with ThreadPoolExecutor(JOBS) as pool:
            results = list(pool.map(lambda v: run_variant(tool, data, v[1][1], v[1][2], work, v[0], True),
                                    enumerate(variants)))
        for what in ("sequence header", "picture header", "system header"):
            rows = [r for v, r in zip(variants, results) if v[0] == what]
            if not rows:
                continue
            worst = min(o / t if t else 1.0 for o, t in rows)
            print(f"| {os.path.basename(clip)} | {what} | {len(rows)} | {sum(o for o, _ in rows)} | "
                  f"{sum(t for _, t in rows)} | {worst:.3f} |")


def scan(tool, clips, work):
    print("| clip | variants | variants losing a picture | pictures lost |")
    print("|---|---|---|---|")
    for clip in clips:
        data = open(clip, "rb").read()
        clean = len(kelmira(tool, clip)[0])
        variants = [(at - 4 + b // 8, b % 8) for at in codes(data, 0x00) if at >= 4 for b in range(32)]
        with ThreadPoolExecutor(JOBS) as pool:
            counts = list(pool.map(lambda v: run_variant(tool, data, v[1][0], v[1][1], work, v[0], False)[0],
                                   enumerate(variants)))
        losing = [clean - c for c in counts if c < clean]
        print(f"| {os.path.basename(clip)} | {len(variants)} | {len(losing)} | {sum(losing)} |")


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("cuts", "flips", "headers", "scan"):
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        globals()[sys.argv[1]](sys.argv[2], sys.argv[3:], work)


main()
