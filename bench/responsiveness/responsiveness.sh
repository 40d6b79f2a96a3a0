#!/usr/bin/env bash
# How long the window goes unanswered while it shows a costly valid picture. Each picture of
# one colour (small on disk, slow to decode) is made at run time, with the reference tools where
# they make it cheaply (vips, cjpeg -arithmetic, tiffcp, cwebp, avifenc) and make_costly_picture
# where none does (the GIF, the PNGs; a HEIC of 3000 items through libheif's encoder, whose
# header takes seconds to parse), then shown by the real program under an Xvfb and openbox
# of answer_probe's own, which pings the window every 5 ms (_NET_WM_PING) and prints one
# markdown row a picture: the longest time a ping went unanswered, when the panel showed the
# picture (or fell idle white, refused), and how long closing took then.
#   bench/responsiveness/responsiveness.sh [build-dir] [NAME...]     (NAME: only those rows)
# The program runs on cores 8-11 unless CORES says otherwise; the X server, the window manager
# and the probe share them.
set -euo pipefail

build=${1:-build/release}
shift || true
cores=${CORES:-8-11}
make="$build/bench/responsiveness/make_costly_picture"
probe="$build/bench/responsiveness/answer_probe"
project1="$build/src/Project1"
for program in "$make" "$probe" "$project1"; do
  [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
done
for tool in Xvfb openbox vips cjpeg tiffcp cwebp avifenc; do
  command -v "$tool" >/dev/null || { echo "needs $tool (tools/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the panel shows of each picture: its one colour, or the grid of the slow picture.
look() {
  case $1 in
    gif_*|webp_*|avif_*) echo c82828 ;;
    png_60000x60000_grey8) echo 505050 ;;
    png_60000x60000_rgba16) echo c72727 ;;
    tiff_*|jpeg_*|heic_*) echo 505050 ;;
    png_400_megapixels) echo grid ;;
  esac
}

# make NAME OUT: writes the picture NAME to OUT.
make() {
  local name=$1 out=$2
  case $name in
    gif_65535x65535) "$make" gif-65535 "$out" ;;
    png_60000x60000_rgba16) "$make" png-60000-rgba16 "$out" ;;
    png_60000x60000_grey8) "$make" png-60000-grey8 "$out" ;;
    tiff_60000x60000_lzw_strips|tiff_60000x60000_deflate_strips)
      local compression=${name#tiff_60000x60000_}
      vips black "$work/black.v" 60000 60000
      vips linear "$work/black.v" "$out.tif[compression=${compression%_strips}]" 1 80 --uchar
      mv "$out.tif" "$out"
      rm -f "$work/black.v" ;;
    webp_16383x16383_lossy_alpha)
      vips black "$work/black.v" 16383 16383 --bands 4
      vips linear "$work/black.v" "$work/colour.v" "1 1 1 1" "200 40 40 255" --uchar
      vips pngsave "$work/colour.v" "$work/colour.png" --compression 1
      cwebp -quiet -q 50 -alpha_q 100 "$work/colour.png" -o "$out"
      rm -f "$work/black.v" "$work/colour.v" "$work/colour.png" ;;
    tiff_1000000_one_row_strips)
      vips black "$work/black.v" 16 1000000
      vips linear "$work/black.v" "$work/rows.tif" 1 80 --uchar
      tiffcp -r 1 "$work/rows.tif" "$out"
      rm -f "$work/black.v" "$work/rows.tif" ;;
    jpeg_65500x65500_arithmetic)
      { printf 'P5\n65500 65500\n255\n'; head -c $((65500 * 65500)) /dev/zero | tr '\0' 'P'; } |
        cjpeg -arithmetic -grayscale -outfile "$out" ;; # P: grey 80
    avif_grid_64x64_of_4096x4096)
      vips black "$work/black.v" 4096 4096 --bands 3
      vips linear "$work/black.v" "$work/colour.png" "1 1 1" "200 40 40" --uchar
      avifenc -g 64x64 "$work/colour.png" "$out" >/dev/null
      rm -f "$work/black.v" "$work/colour.png" ;;
    png_400_megapixels) "$make" png-400-megapixels "$out" ;;
    heic_3000_items) "$build/bench/responsiveness/make_many_items_heic" 3000 "$out" ;;
    *) echo "no picture $name" >&2; return 1 ;;
  esac
}

names=(gif_65535x65535 png_60000x60000_rgba16 png_60000x60000_grey8 tiff_60000x60000_lzw_strips
       tiff_60000x60000_deflate_strips webp_16383x16383_lossy_alpha tiff_1000000_one_row_strips
       jpeg_65500x65500_arithmetic avif_grid_64x64_of_4096x4096 png_400_megapixels heic_3000_items)
[ $# -eq 0 ] || names=("$@")

echo "The window while it shows a costly valid picture: Project1 ($project1) under Xvfb 1024x768 + openbox on cores $cores, pinged every 5 ms; $(date -u +%Y-%m-%d), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
header=1
for name in "${names[@]}"; do
  make "$name" "$work/$name"
  rows=$(taskset -c "$cores" "$probe" --timeout 180 "$project1" "$name=$work/$name=$(look "$name")")
  if [ $header -eq 1 ]; then echo "$rows"; header=0; else echo "$rows" | tail -n 1; fi
  rm -f "$work/$name"
done
