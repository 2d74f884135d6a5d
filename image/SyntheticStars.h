#pragma once
// Synthetic star images, for the sample frames of the command line and the generated star fields
// of the tests: a small seeded random source that gives the same numbers on every machine, and
// the rendering of one Gaussian star into a buffer of light.
//
// Threading: plain functions and values; a random source belongs to one thread.
#include <cmath>
#include <cstdint>
#include <numbers>

// SplitMix64: small, fast and the same everywhere.
class CSeededRandom {
public:
    explicit CSeededRandom(uint64_t seed) : m_state(seed) {}
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 <= u < 1.
    double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Uniform(double a, double b) { return a + (b - a) * Uniform(); }
    // Standard normal (Box-Muller, one value per call).
    double Gaussian() {
        const double u1 = 1.0 - Uniform(), u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    uint64_t m_state;
};

// The standard deviation of a Gaussian of that full width at half maximum.
inline double GaussianSigma(double fwhm) {
    return fwhm / (2.0 * std::sqrt(2.0 * std::log(2.0)));
}

// Adds a Gaussian star centred on pixel position (x, y) (a star at an integer position sits on
// that pixel) to `light`, width x height values row by row: each pixel within 4 sigma (plus one
// pixel) gets peak x exp(-(dx^2 + dy^2) / (2 sigma^2)), where dx and dy are the pixel's distance
// from the centre multiplied by the pixel scale (scaleX, scaleY), so that a star of non-square
// pixels stays round on the sky. Pixels outside the buffer are skipped.
void AddGaussianStar(double* light, int width, int height, double x, double y, double peak, double sigma,
                     double scaleX = 1.0, double scaleY = 1.0);
