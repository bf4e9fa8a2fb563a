#!/bin/sh
# Makes the JPEG fixtures of the decoder tests: a synthetic picture (soft
# gradients, hard edges and fine texture, of a size that is no multiple of
# the MCU) encoded by cjpeg in each coding mode, and what djpeg decodes
# from each (PPM, or PGM for grey). Needs cjpeg and djpeg of Debian's
# libjpeg-turbo-progs and python3. Run it from this folder.
set -eu
python3 - <<'PY'
import math
def picture(w, h, path):
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            r = int(127 + 120 * math.sin(x / 5.0) * math.cos(y / 7.0))
            g = (x * 7 + y * 3) % 256
            b = 255 if (x // 6 + y // 5) % 2 else 20
            if (x * 31 + y * 17) % 11 == 0:
                g = 255 - g
            row += bytes((r & 255, g, b))
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        for row in rows:
            f.write(row)
picture(37, 29, "source.ppm")
picture(17, 9, "small.ppm")
PY
enc() { name=$1; src=$2; shift 2; cjpeg "$@" -outfile "$name.jpg" "$src"; }
enc b420 source.ppm -sample 2x2
enc b444 source.ppm -sample 1x1
enc b422 source.ppm -sample 2x1
enc b440 source.ppm -sample 1x2
enc grey source.ppm -grayscale
enc q100 source.ppm -quality 100 -sample 1x1
enc rgb source.ppm -rgb
enc rst source.ppm -restart 3B
enc p420 source.ppm -progressive
enc p444 source.ppm -progressive -sample 1x1
enc pgrey source.ppm -progressive -grayscale
enc prst source.ppm -progressive -restart 2B
enc small420 small.ppm -sample 2x2
enc arith source.ppm -arithmetic
for f in b420 b444 b422 b440 q100 rgb rst p420 p444 prst small420; do djpeg -ppm -outfile "$f.ppm" "$f.jpg"; done
for f in grey pgrey; do djpeg -pnm -outfile "$f.pgm" "$f.jpg"; done
rm -f source.ppm small.ppm
