// large_picture FILE: writes the 6000 x 4000 baseline JPEG that the paint benchmark decodes (the
// sample picture enlarged, with grain and fine stripes) to FILE, for timing start-up with a
// camera-sized picture. Exit status 0 when written.

#include "PaintPictures.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    if (!WriteBenchFile(argv[1], BenchJpeg(EnlargedSamplePicture(), false))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
