#!/bin/sh
# Regenerates icon.png (256 x 256), icon.ico (16, 32, 48 and 256 px, 32-bit RGBA, every entry
# stored as PNG) and the icon theme's sizes in hicolor/ from the drawing below. Needs ImageMagick's
# convert and python3.
#
# The artwork: a white memo sheet with a teal check mark on a teal rounded square. It is drawn
# at 1024 px and scaled down; the 16 px image uses a variant with a larger sheet and a bolder
# check so that it still reads at that size.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
convert=${CONVERT:-convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

S=1024
png_out="-strip -define png:exclude-chunks=date,time -define png:color-type=6 -define png:bit-depth=8"

# Background: a rounded square with a vertical teal gradient.
"$convert" -size ${S}x${S} xc:none -fill white -draw "roundrectangle 40,40 983,983 210,210" "$work/mask.png"
"$convert" -size ${S}x${S} gradient:'#34d3c0'-'#0b6e8a' "$work/mask.png" \
  -alpha off -compose CopyOpacity -composite "$work/bg.png"

# Full detail: sheet with a soft shadow and a check mark.
"$convert" "$work/bg.png" \
  \( -size ${S}x${S} xc:none -fill '#00000040' -draw "roundrectangle 262,226 778,852 70,70" -blur 0x18 \) \
  -compose over -composite \
  \( -size ${S}x${S} xc:none -fill white -draw "roundrectangle 262,196 762,836 70,70" \) \
  -compose over -composite \
  \( -size ${S}x${S} xc:none -fill none -stroke '#0e8a8f' -strokewidth 96 \
     -draw "stroke-linecap round stroke-linejoin round polyline 372,540 478,648 662,420" \) \
  -compose over -composite "$work/large.png"

# Small sizes: no shadow, larger sheet, bolder check.
"$convert" "$work/bg.png" \
  \( -size ${S}x${S} xc:none -fill white -draw "roundrectangle 232,176 792,856 60,60" \) \
  -compose over -composite \
  \( -size ${S}x${S} xc:none -fill none -stroke '#0b7d86' -strokewidth 130 \
     -draw "stroke-linecap round stroke-linejoin round polyline 370,540 480,652 664,412" \) \
  -compose over -composite "$work/small.png"

# shellcheck disable=SC2086  # png_out is a list of options
"$convert" "$work/small.png" -resize 16x16 $png_out "PNG32:$work/16.png"
for size in 32 48 256; do
  # shellcheck disable=SC2086
  "$convert" "$work/large.png" -resize ${size}x${size} $png_out "PNG32:$work/$size.png"
done
cp "$work/256.png" "$here/icon.png"

# The icon theme's sizes, for the installed desktop entry: hicolor/<size>.png.
mkdir -p "$here/hicolor"
for size in 16 24; do
  # shellcheck disable=SC2086
  "$convert" "$work/small.png" -resize ${size}x${size} $png_out "PNG32:$here/hicolor/$size.png"
done
for size in 32 48 64 128 256; do
  # shellcheck disable=SC2086
  "$convert" "$work/large.png" -resize ${size}x${size} $png_out "PNG32:$here/hicolor/$size.png"
done

# ICO container: 6-byte header, one 16-byte directory entry per image, then the PNG data.
python3 - "$here/icon.ico" "$work/16.png" "$work/32.png" "$work/48.png" "$work/256.png" <<'EOF'
import struct, sys

out, paths = sys.argv[1], sys.argv[2:]
blobs = [open(p, "rb").read() for p in paths]
header = struct.pack("<HHH", 0, 1, len(blobs))
directory = b""
offset = 6 + 16 * len(blobs)
for blob in blobs:
    width, height = struct.unpack(">II", blob[16:24])  # from the IHDR chunk
    directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(blob), offset)
    offset += len(blob)
with open(out, "wb") as f:
    f.write(header + directory + b"".join(blobs))
EOF
