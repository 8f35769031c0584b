#ifndef BENCH_PHOTOFRAME_H
#define BENCH_PHOTOFRAME_H

#include <cstdint>
#include <vector>

// A real photograph for the benchmarks' photo frames: a camera picture from Debian's
// mate-backgrounds package (scripts/install-deps.sh installs it), cut from its middle.
extern const char *const PHOTO_FILE;

// width x height pixels as R, G, B bytes, row by row. Ends the program with a message when
// the picture is missing, cannot be decoded or is smaller than asked for.
std::vector<uint8_t> loadPhotoRgb(int width, int height);

#endif
