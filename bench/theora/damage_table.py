#!/usr/bin/env python3
"""Damaged Ogg Theora clips against ffmpeg: pictures shown and luma PSNR.

    bench/theora/damage_table.py KELMIRA_DECODE OUT_DIR CLIP...

Each clip is damaged with scripts/damage-ogg at several densities (one flipped bit in every
N bytes of its data pages, seed N), as made (ffmpeg's muxer puts a second of pictures on a
page, so one flip costs a second) and remultiplexed with one picture a page (as other
muxers write), where a flip costs a picture. For kelmira-decode and for ffmpeg (a black box) it
prints the pictures each decodes and two mean luma PSNRs against that decoder's own decode
of the clean clip (99 dB for an identical picture):
  own-time: each picture shown against the clean picture at the same time;
  screen:   each clean picture's time against what that decoder has on screen then (its
            latest picture due by then; black before the first).
"""
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from y4m import read_lumas  # noqa: E402

DENSITIES = (1000, 2000, 5000, 20000, 50000)
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def kelmira(tool, clip, work):
    y4m = os.path.join(work, "k.y4m")
    if os.path.exists(y4m):
        os.remove(y4m)
    run = subprocess.run([tool, "--quiet", "--framemd5", "--y4m", y4m, clip],
                         capture_output=True, text=True)
    ticks = [int(line.split(",")[1]) for line in run.stdout.splitlines() if line.strip()]
    if not ticks:
        return []
    _, _, pictures = read_lumas(y4m)
    header = open(y4m, "rb").readline().split()
    rate = next(f for f in header if f.startswith(b"F"))[1:].split(b":")
    ticks_per_picture = 10000000 * int(rate[1]) / int(rate[0])
    return list(zip([round(t / ticks_per_picture) for t in ticks], pictures))


def ffmpeg(clip, work, w, h):
    raw, md5 = os.path.join(work, "f.yuv"), os.path.join(work, "f.md5")
    for old in (raw, md5):
        if os.path.exists(old):
            os.remove(old)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "quiet", "-y", "-threads", "1", "-flags", "unaligned",
                    "-i", clip, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                    "-pix_fmt", "yuv420p", raw, "-map", "0:v:0", "-fps_mode", "passthrough",
                    "-f", "framemd5", md5])
    if not os.path.exists(md5):
        return []
    pts = [int(l.split(",")[2]) for l in open(md5) if l.strip() and not l.startswith("#")]
    data = open(raw, "rb").read() if os.path.exists(raw) else b""
    size = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    pictures = [data[i * size:i * size + w * h] for i in range(len(data) // size)]
    return list(zip(pts, pictures))


def psnr(a, b):
    squared = sum((x - y) * (x - y) for x, y in zip(a, b))
    return 99.0 if squared == 0 else min(99.0, 10 * math.log10(255 * 255 * len(a) / squared))


def scores(shown, clean, black):
    """(own-time mean, screen mean) of `shown` [(time, luma)] against `clean` {time: luma}."""
    if not clean:
        return float("nan"), float("nan")
    own = [psnr(p, clean[t]) for t, p in shown if t in clean]
    by_time = sorted(shown, key=lambda s: s[0])
    screen, i, current = [], 0, black
    for t in sorted(clean):
        while i < len(by_time) and by_time[i][0] <= t:
            current = by_time[i][1]
            i += 1
        screen.append(psnr(current, clean[t]))
    return (sum(own) / len(own) if own else 0.0), sum(screen) / len(screen)


def main():
    tool, work, clips = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    print("| clip | flip every | kelmira pictures | ffmpeg pictures | share | kelmira own-time / screen dB | ffmpeg own-time / screen dB |")
    print("|---|---|---|---|---|---|---|")
    variants = []
    for clip in clips:
        variants.append((os.path.basename(clip), clip))
        small = os.path.join(work, "paged_" + os.path.basename(clip))
        subprocess.run(["ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", clip, "-map", "0", "-c", "copy",
                        "-fflags", "+bitexact", "-page_duration", "40000", "-f", "ogg", small], check=True)
        variants.append((os.path.basename(clip) + ", a picture a page", small))
    for name, clip in variants:
        clean_k = kelmira(tool, clip, work)
        w, h, _ = read_lumas(os.path.join(work, "k.y4m"))
        if not clean_k:
            continue
        clean_f = ffmpeg(clip, work, w, h)
        black = bytes([16]) * (w * h)
        for every in DENSITIES:
            damaged = os.path.join(work, "damaged.ogg")
            subprocess.run([os.path.join(REPO, "scripts", "damage-ogg"), clip, damaged, str(every), str(every)],
                           check=True)
            ours = kelmira(tool, damaged, work)
            theirs = ffmpeg(damaged, work, w, h)
            k_own, k_screen = scores(ours, dict(clean_k), black)
            f_own, f_screen = scores(theirs, dict(clean_f), black)
            share = 100.0 * len(ours) / len(theirs) if theirs else float("inf")
            print(f"| {name} | {every} | {len(ours)} | {len(theirs)} | {share:.0f} % | "
                  f"{k_own:.1f} / {k_screen:.1f} | {f_own:.1f} / {f_screen:.1f} |", flush=True)


if __name__ == "__main__":
    main()
