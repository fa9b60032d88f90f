// What a clip should look like on screen: ffmpeg's decoding of it (used as a black box),
// converted to RGB with the BT.601 studio-range matrix, and the PSNR of a screenshot
// against it.
#pragma once

#include <string>
#include <vector>

#include "tests/app/x_session.h"

namespace kelmira::testing {

// Every picture of `clip`, width × height, in display order, each enlarged `scale` times by
// ffmpeg's nearest-sample scaling; empty when ffmpeg fails or its output is not a whole
// number of such pictures.
std::vector<RgbImage> DecodeClipToRgb(const std::string& clip, int width, int height,
                                      const std::string& work_directory, int scale = 1);

// PSNR in dB over the three channels; 0 for images of different sizes, 99 for equal ones.
double Psnr(const RgbImage& a, const RgbImage& b);

// The index of the picture `shot` is most like, and that PSNR.
std::pair<int, double> BestMatch(const RgbImage& shot, const std::vector<RgbImage>& pictures);

// Writes the image as a binary PPM (for looking at a failure).
bool WritePpm(const RgbImage& image, const std::string& path);

}  // namespace kelmira::testing
