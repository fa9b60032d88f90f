"""Reads the luma planes of a YUV4MPEG2 4:2:0 stream, for the damage tables' comparisons."""


def read_lumas(path):
    """Returns (width, height, [luma plane bytes of each picture]); a cut last picture is left out."""
    data = open(path, "rb").read()
    end = data.index(b"\n")
    fields = data[:end].split()
    w = int(next(f for f in fields if f.startswith(b"W"))[1:])
    h = int(next(f for f in fields if f.startswith(b"H"))[1:])
    size = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    pictures, at = [], end + 1
    while at + 6 + size <= len(data):  # each picture follows its 6-byte "FRAME\n"
        pictures.append(data[at + 6:at + 6 + w * h])
        at += 6 + size
    return w, h, pictures
