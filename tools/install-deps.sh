#!/usr/bin/env bash
# Puts every Debian package that building, testing and benchmarking the program needs on this
# machine. Runs apt-get through sudo when not root, and prints each command before it runs it.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # the program: Qt 6 widgets, Qt's Wayland platform, libjpeg-turbo's libjpeg API for JPEG
  # decoding, the format libraries (PNG, TIFF, WebP, GIF); the X11 and Wayland client libraries,
  # to ask the display server whether it answers before Qt starts; fontconfig, read ahead at
  # start; Qt's TIFF and WebP readers, the tests' reference
  qt6-base-dev qt6-image-formats-plugins qt6-wayland libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev
  libgif-dev libxcb1-dev libwayland-dev libfontconfig-dev
  # HEIF and AVIF (libheif decodes HEVC through libde265 and AV1 through dav1d or aom, which it
  # links), JPEG XL
  libheif-dev libde265-0 libdav1d6 libaom3 libjxl-dev
  # tests and benchmarks: TurboJPEG for CMYK test pictures and as a peer in the benchmarks;
  # libspng for PNG test pictures written a row at a time (16-bit, interlaced, any size)
  libturbojpeg0-dev libspng-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # sanitizer and fuzzing builds
  clang libclang-rt-14-dev
  # end-to-end tests: a real X server, a window manager, X client libraries and tools
  xvfb xauth openbox x11-utils xdotool libx11-dev libxtst-dev imagemagick
  # end-to-end tests on Wayland: a real compositor, screen reads, Wayland client libraries,
  # protocol descriptions and the scanner that writes their code, keymaps for virtual keyboards
  sway grim libwayland-dev wayland-protocols libxkbcommon-dev
  # fonts that cover the Japanese window title
  fonts-noto-cjk
  # conformance tests: the reference encoders that write test pictures at test time and the
  # independent decoders the pictures are compared with; libjxl's own test pictures; vips, the
  # PNG reference and the writer of plain CMYK JPEGs (ImageMagick writes CMYK only as YCCK)
  libjpeg-turbo-progs webp libheif-examples libavif-bin libjxl-tools libjxl-testdata libtiff-tools gifsicle apngasm
  libvips-tools
  # benchmark peers
  libopencv-dev libvips-dev feh time
  # start-up with a session bus of its own
  dbus-daemon
  # desktop integration checks, packaging and the checks of the package
  desktop-file-utils appstream dpkg-dev file lintian
)

run() {
  echo "+ $*" >&2
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All ${#packages[@]} packages are installed." >&2
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
run apt-get update -q
run env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
