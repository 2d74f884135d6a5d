/*
 * Adds one star to a light buffer by summing a Gaussian over a clipped box of pixels around its
 * centre.
 */
#include "image/SyntheticStars.h"

#include <algorithm>

void AddGaussianStar(double* light, int width, int height, double x, double y, double peak, double sigma,
                     double scaleX, double scaleY) {
    // The negated comparisons also turn away NaN, which would slip past a test such as sigma <=
    // 0.0.
    if (width <= 0 || height <= 0 || !(sigma > 0.0) || !(scaleX > 0.0) || !(scaleY > 0.0)) return;
    // The bound keeps floor(x) and floor(y) within int range.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9) return;
    // With sigma 1.5 and scaleX 2.0 this is ceil(3.0) + 1 = 4 columns.
    const int reachX = int(std::ceil(4.0 * sigma / scaleX)) + 1;
    const int reachY = int(std::ceil(4.0 * sigma / scaleY)) + 1;
    const int x0 = std::max(0, int(std::floor(x)) - reachX),
              x1 = std::min(width - 1, int(std::floor(x)) + reachX);
    const int y0 = std::max(0, int(std::floor(y)) - reachY),
              y1 = std::min(height - 1, int(std::floor(y)) + reachY);
    for (int row = y0; row <= y1; ++row)
        for (int column = x0; column <= x1; ++column) {
            const double ex = (column - x) * scaleX, ey = (row - y) * scaleY;
            light[size_t(row) * size_t(width) + size_t(column)] +=
                peak * std::exp(-(ex * ex + ey * ey) / (2.0 * sigma * sigma));
        }
}
