// Makes the program's embedded artwork in ui/framework/resources:
//   skin.jpg (JPEG 118) and skin_alpha.bmp (bitmap 116): panels, glyphs, slider, check boxes;
//   icons.jpg (JPEG 101) and icons_mask.bmp (bitmap 119): the eight 48 x 48 button icon cells;
//   about.jpg (JPEG 117): the About picture; starloom.png (icon 102): the window icon.
// With a second argument it also writes PNG previews of everything into that folder.
//
// Build and run (tools/make_artwork.sh does both):
//   g++ -O2 -std=c++20 tools/make_artwork.cpp -ljpeg -o /tmp/make_artwork
//   /tmp/make_artwork ui/framework/resources [preview-folder]
//
// Everything is drawn from signed distances with one pixel of anti-aliasing, in premultiplied
// floating-point colour; the output is deterministic (fixed random seeds).
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Draws a set of pictures in memory and writes them as JPEG, BMP and PNG files. A shape is a
// function that gives the distance to its outline; Fill and Shadow turn it into coverage, and
// Canvas::Over blends a colour by that coverage. Later paint covers earlier paint, so the order of
// calls is the order of layers, with shadows first. The Make functions each return a finished
// canvas, and main hands them to the writers. JPEG holds no alpha, so the skin's alpha goes into a
// separate bitmap and the icons are laid over the button colour first.
constexpr float kPi = 3.14159265358979f;

struct Color {
    float r, g, b;
};

// Takes levels from 0 to 255, as do the colours given to Rgb, and stores them from 0 to 1.
Color Grey(float v) {
    return {v / 255.0f, v / 255.0f, v / 255.0f};
}
Color Rgb(float r, float g, float b) {
    return {r / 255.0f, g / 255.0f, b / 255.0f};
}
// t is not limited here: 0 gives a, 1 gives b, and a value outside that range runs past them.
// Callers whose position can leave the gradient clamp it first.
Color Mix(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Premultiplied RGBA canvas.
struct Canvas {
    int w, h;
    std::vector<float> px; // r, g, b, a per pixel
    Canvas(int width, int height) : w(width), h(height), px(size_t(width) * height * 4, 0.0f) {}
    // Rows follow one another from the top. There is no bounds check, so x and y must lie on the
    // canvas: on a canvas 64 wide, (2, 1) starts at float (64 + 2) * 4 = 264.
    float* At(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
    // Source-over of colour c with coverage a.
    void Over(int x, int y, Color c, float a) {
        // Clipping here lets callers loop over boxes that reach past the canvas, as Glint and the
        // star painter do.
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0.0f) return;
        // With a above 1 the factor 1 - a would turn negative and subtract what is already there.
        a = std::min(a, 1.0f);
        float* p = At(x, y);
        // The colour is weighted by a before it is stored, which keeps the canvas premultiplied:
        // white at half coverage on an empty pixel stores 0.5 in all four channels.
        p[0] = c.r * a + p[0] * (1 - a);
        p[1] = c.g * a + p[1] * (1 - a);
        p[2] = c.b * a + p[2] * (1 - a);
        p[3] = a + p[3] * (1 - a);
    }
    // Additive light (for stars and glows), alpha made opaque where light falls.
    void Add(int x, int y, Color c, float a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0.0f) return;
        float* p = At(x, y);
        // The sums may pass 1, so overlapping lights keep adding up; the writers clamp them at the
        // end. Alpha is capped at once because Over and OverBackdrop use 1 - alpha.
        p[0] += c.r * a;
        p[1] += c.g * a;
        p[2] += c.b * a;
        p[3] = std::min(1.0f, p[3] + a);
    }
};

float Clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}
// Turns a distance into a ramp one pixel wide around the outline: -0.5 or less gives 1, 0 gives
// 0.5, and 0.5 or more gives 0.
float Coverage(float d) {
    return Clamp01(0.5f - d);
}

// Signed distances (negative inside).
float SdRoundRect(float x, float y, float x0, float y0, float x1, float y1, float r) {
    float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // The box is shrunk by the corner radius and the result grown again by the final - r, which
    // rounds the corners. For a box from 0 to 10 with r = 2, hx is 3; the edge point (10, 5) has
    // qx = 2 and qy = -3, giving 2 + 0 - 2 = 0.
    float hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
    float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    // The hypot term is zero inside the shrunken box, and the min term supplies the negative depth
    // there. At a given point at most one of the two is not zero.
    return outside + std::min(std::max(qx, qy), 0.0f) - r;
}

float SdCircle(float x, float y, float cx, float cy, float r) {
    return std::hypot(x - cx, y - cy) - r;
}

// Projects the point onto the line and clamps it to the two ends. A segment of length zero counts
// as the point a. The result is never negative, so callers subtract half a stroke width to get a
// thick line with round ends.
float SdSegment(float x, float y, float ax, float ay, float bx, float by) {
    float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? Clamp01((px * dx + py * dy) / len2) : 0.0f;
    return std::hypot(px - dx * t, py - dy * t);
}

struct Pt {
    float x, y;
};

// The size comes from the nearest edge and the sign from counting how often a ray to the right
// crosses the outline: an odd number means inside. Starting j at the last point closes the
// polygon.
float SdPolygon(float x, float y, const std::vector<Pt>& poly) {
    float d = 1e9f;
    bool inside = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        d = std::min(d, SdSegment(x, y, poly[j].x, poly[j].y, poly[i].x, poly[i].y));
        // The edge counts when its ends lie on different sides of y. A horizontal edge never does,
        // which also keeps the division below from dividing by zero, and a shared corner is not
        // counted twice.
        if ((poly[i].y > y) != (poly[j].y > y) &&
            x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
            inside = !inside;
    }
    return inside ? -d : d;
}

using Sdf = std::function<float(float, float)>;
using Shader = std::function<Color(float, float)>;

// Paints a shape with 3 x 3 sub-samples per pixel inside the box (x0, y0)-(x1, y1).
void Fill(Canvas& c, int x0, int y0, int x1, int y1, const Sdf& sdf, const Shader& shade,
          float opacity = 1.0f) {
    // The box is cut to the canvas, but it is not derived from the shape: a part of the shape
    // outside the box given by the caller is not painted.
    for (int y = std::max(y0, 0); y < std::min(y1, c.h); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, c.w); ++x) {
            // Just the sign of the distance matters here, so a function that is not an exact
            // distance works too.
            float cov = 0;
            for (int sy = 0; sy < 3; ++sy)
                for (int sx = 0; sx < 3; ++sx)
                    cov += sdf(x + (sx + 0.5f) / 3, y + (sy + 0.5f) / 3) < 0 ? 1 : 0;
            // Nine samples give coverage in steps of one ninth, so five hits make about 0.56. The
            // colour is taken once, at the pixel's centre.
            cov /= 9;
            if (cov > 0) c.Over(x, y, shade(x + 0.5f, y + 0.5f), cov * opacity);
        }
}

void FillSolid(Canvas& c, int x0, int y0, int x1, int y1, const Sdf& sdf, Color color, float opacity = 1.0f) {
    Fill(
        c, x0, y0, x1, y1, sdf, [color](float, float) { return color; }, opacity);
}

// A soft shadow: the shape's coverage blurred, painted in black under what follows.
void Shadow(Canvas& c, int x0, int y0, int x1, int y1, const Sdf& sdf, float dx, float dy, float sigma,
            float opacity) {
    int w = x1 - x0, h = y1 - y0;
    // The mask covers just the given box and is addressed from the box's corner. A box too tight
    // for the blur cuts the shadow off with a straight edge, so callers leave room around the
    // shape.
    std::vector<float> mask(size_t(w) * h, 0.0f), tmp(mask.size());
    // Sampling the shape at a position moved back by (dx, dy) moves the shadow forward by the same
    // amount.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mask[size_t(y) * w + x] = Coverage(sdf(x0 + x + 0.5f - dx, y0 + y + 0.5f - dy));
    // Three sigmas hold nearly all of a Gaussian's weight. A sigma of 1.2 gives a radius of 4 and
    // so 9 weights.
    int r = int(std::ceil(sigma * 3));
    std::vector<float> k(size_t(2 * r + 1));
    float sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
    // Scaling the weights to a sum of 1 keeps a fully covered area at full strength; otherwise the
    // shadow's darkness would vary with sigma.
    for (float& v : k)
        v /= sum;
    // A Gaussian blur splits into a horizontal pass into tmp and a vertical pass over tmp, which
    // costs two short rows of weights per pixel instead of a whole square. Past the edge of the
    // box the nearest value is repeated.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[size_t(i + r)] * mask[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[size_t(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[size_t(i + r)] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            c.Over(x0 + x, y0 + y, Grey(0), s * opacity);
        }
}

// ---- writers ----

void WriteJPEG(const std::string& path, const Canvas& c, int quality) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The library's standard handler prints a message and ends the process, so a failure inside
    // libjpeg does not arrive as an exception in main. The handler has to be set before the
    // compressor is created and must live as long as it.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = JDIMENSION(c.w);
    info.image_height = JDIMENSION(c.h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. They also reset
    // sampling and quality, so those are changed afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Full-resolution colour keeps thin coloured edges clean.
    for (int i = 0; i < 3; ++i)
        info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    // Builds Huffman tables to fit the picture, which makes the file smaller at the cost of an
    // extra pass over the data.
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    // Takes the three colour values of each pixel as they are stored and drops alpha. On a
    // transparent canvas this yields the premultiplied colour, that is, the picture over black.
    std::vector<unsigned char> row(size_t(c.w) * 3);
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x)
            for (int k = 0; k < 3; ++k)
                row[size_t(x) * 3 + k] =
                    (unsigned char)std::lround(Clamp01(c.px[(size_t(y) * c.w + x) * 4 + k]) * 255);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

// Stores the low byte first, as BMP requires: 0x1234 becomes 34 12.
void Put16(std::vector<unsigned char>& v, uint32_t x) {
    v.push_back(x & 0xFF);
    v.push_back(x >> 8 & 0xFF);
}
void Put32(std::vector<unsigned char>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// A bottom-up BMP with a palette; `value(x, y)` gives the palette index. 8-bit bitmaps are
// run-length encoded (most of the skin's alpha is one value).
void WriteBMP(const std::string& path, int w, int h, int bits, const std::vector<uint32_t>& palette,
              const std::function<int(int, int)>& value) {
    std::vector<unsigned char> pixels;
    // Each run is a pair of count and palette index. The count is one byte, so a run stops at 255:
    // a row of 512 equal pixels becomes runs of 255, 255 and 2.
    if (bits == 8) {
        for (int y = h - 1; y >= 0; --y) {
            for (int x = 0; x < w;) {
                int v = value(x, y), n = 1;
                while (x + n < w && n < 255 && value(x + n, y) == v)
                    ++n;
                pixels.push_back((unsigned char)n);
                pixels.push_back((unsigned char)v);
                x += n;
            }
            // A zero count introduces a marker: 0 0 ends a row and 0 1 ends the bitmap. Rows run
            // from the bottom up, so y == 0 is the last one written.
            pixels.push_back(0);
            pixels.push_back(y == 0 ? 1 : 0);
        }
    } else {
        // BMP rows are padded to a multiple of four bytes: 384 pixels at 1 bit give (384 + 31) /
        // 32 = 12 words, or 48 bytes.
        int stride = ((w * bits + 31) / 32) * 4;
        for (int y = h - 1; y >= 0; --y) {
            std::vector<unsigned char> row(size_t(stride), 0);
            // Packs eight pixels to a byte with the leftmost in the highest bit, so this branch is
            // for 1-bit bitmaps.
            for (int x = 0; x < w; ++x)
                if (value(x, y)) row[size_t(x / 8)] |= (unsigned char)(0x80 >> (x % 8));
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    // The pixels start after a file header of 14 bytes, an info header of 40 and four bytes per
    // palette entry: 1078 for 256 entries and 62 for two.
    uint32_t offset = 14 + 40 + uint32_t(palette.size()) * 4;
    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + uint32_t(pixels.size()));
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, uint32_t(w));
    // A positive height tells readers that the first stored row is the bottom one, which has to
    // agree with the loops above.
    Put32(out, uint32_t(h));
    Put16(out, 1);
    Put16(out, uint32_t(bits));
    Put32(out, bits == 8 ? 1 : 0); // BI_RLE8 or BI_RGB
    Put32(out, uint32_t(pixels.size()));
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, uint32_t(palette.size()));
    Put32(out, 0);
    // An entry of the form 0xRRGGBB written low byte first comes out as blue, green, red and a
    // zero, the order a BMP palette uses.
    for (uint32_t rgb : palette)
        Put32(out, rgb);
    out.insert(out.end(), pixels.begin(), pixels.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

// Works bit by bit without a table. Because the value is inverted on entry and on return, the
// result for one piece of data can be passed in as crc to continue with the next.
uint32_t Crc32(const unsigned char* data, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// An RGBA PNG (straight alpha) with stored (uncompressed) deflate blocks.
void WritePNG(const std::string& path, const Canvas& c, bool opaque = false) {
    std::vector<unsigned char> raw;
    for (int y = 0; y < c.h; ++y) {
        // Each PNG row starts with its filter type; 0 means that the bytes are stored unchanged.
        raw.push_back(0);
        for (int x = 0; x < c.w; ++x) {
            const float* p = &c.px[(size_t(y) * c.w + x) * 4];
            float a = opaque ? 1.0f : Clamp01(p[3]);
            for (int k = 0; k < 3; ++k) {
                // PNG keeps colour apart from alpha, so the premultiplied value is divided again:
                // 0.25 at alpha 0.5 becomes 0.5. A fully transparent pixel gets 0 instead of a
                // division by zero. With opaque set, the stored colour is written as it is.
                float v = opaque ? p[k] : (a > 0 ? p[k] / a : 0.0f);
                raw.push_back((unsigned char)std::lround(Clamp01(v) * 255));
            }
            raw.push_back((unsigned char)std::lround(a * 255));
        }
    }
    std::vector<unsigned char> z = {0x78, 0x01};
    // The Adler-32 checksum of the unpacked bytes, which closes the zlib stream after the last
    // block.
    uint32_t s1 = 1, s2 = 0;
    for (unsigned char b : raw) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    // A stored block holds at most 65535 bytes, and the first byte of the last block is 1. A
    // canvas of 256 x 256 gives 256 * 1025 = 262400 bytes, which makes four full blocks and one of
    // 260. The test for at == 0 lets empty data still produce one block.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(n & 0xFF);
        z.push_back(n >> 8 & 0xFF);
        // The length is followed by its complement, which a reader compares to detect damage.
        z.push_back(~n & 0xFF);
        z.push_back(~n >> 8 & 0xFF);
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        if (raw.empty()) break;
    }
    uint32_t adler = s2 << 16 | s1;
    for (int k = 3; k >= 0; --k)
        z.push_back(adler >> (8 * k) & 0xFF);

    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Chunk numbers are written high byte first, unlike those in BMP. The length counts the data
    // alone, while the checksum covers the type and the data, so both are joined in body first.
    auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
        for (int k = 3; k >= 0; --k)
            out.push_back(data.size() >> (8 * k) & 0xFF);
        std::vector<unsigned char> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        uint32_t crc = Crc32(body.data(), body.size());
        for (int k = 3; k >= 0; --k)
            out.push_back(crc >> (8 * k) & 0xFF);
    };
    std::vector<unsigned char> ihdr;
    for (uint32_t v : {uint32_t(c.w), uint32_t(c.h)})
        for (int k = 3; k >= 0; --k)
            ihdr.push_back(v >> (8 * k) & 0xFF);
    // Eight bits per channel, colour type 6 for RGBA, then the standard compression and filter
    // methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

// A copy of the canvas composited over a backdrop, for previews.
Canvas OverBackdrop(const Canvas& c, const std::function<Color(int, int)>& backdrop) {
    Canvas out(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const float* p = &c.px[(size_t(y) * c.w + x) * 4];
            Color b = backdrop(x, y);
            float* o = out.At(x, y);
            // The canvas colour already contains its alpha, so just the backdrop is weighted.
            // Multiplying the colour again would darken soft edges.
            o[0] = p[0] + b.r * (1 - p[3]);
            o[1] = p[1] + b.g * (1 - p[3]);
            o[2] = p[2] + b.b * (1 - p[3]);
            o[3] = 1;
        }
    return out;
}

// The integer divisions repeat each source pixel as a block of f x f, so single pixels stay sharp
// in an enlarged preview.
Canvas Scaled(const Canvas& c, int f) {
    Canvas out(c.w * f, c.h * f);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            for (int k = 0; k < 4; ++k)
                out.At(x, y)[k] = c.px[(size_t(y / f) * c.w + x / f) * 4 + k];
    return out;
}

// ---- the skin ----

// A panel piece: rounded body with border, inner highlight and drop shadow. `shade` colours
// the body by position inside the piece.
void Panel(Canvas& c, int ox, int oy, int w, int h, float bodyRight, float bodyBottom, float radius,
           Color border, Color highlight, const Shader& shade) {
    // The body ends short of the piece's size on the right and at the bottom, as 56 of 60 in the
    // workspace piece, which leaves room for the shadow that falls that way.
    auto body = [=](float x, float y) {
        return SdRoundRect(x - ox, y - oy, 1, 1, bodyRight, bodyBottom, radius);
    };
    Shadow(c, ox, oy, ox + w, oy + h, body, 1.0f, 1.5f, 1.2f, 0.45f);
    FillSolid(c, ox, oy, ox + w, oy + h, body, border);
    auto inner = [=](float x, float y) {
        return SdRoundRect(x - ox, y - oy, 2, 2, bodyRight - 1, bodyBottom - 1, radius - 1);
    };
    FillSolid(c, ox, oy, ox + w, oy + h, inner, highlight);
    // The core starts one pixel further in than the highlight at the left and top but ends at the
    // same right and bottom edge. So the highlight shows along the left and top sides, as if lit
    // from there.
    auto core = [=](float x, float y) {
        return SdRoundRect(x - ox, y - oy, 3, 3, bodyRight - 1, bodyBottom - 1, radius - 1.5f);
    };
    Fill(c, ox, oy, ox + w, oy + h, core, [=](float x, float y) { return shade(x - ox, y - oy); });
}

void Triangle(Canvas& c, int ox, int oy, std::vector<Pt> pts, Color color) {
    // The points are given within a 16 x 16 cell and moved to its corner here. They arrive by
    // value, so the caller's list is not changed.
    for (Pt& p : pts) {
        p.x += ox;
        p.y += oy;
    }
    FillSolid(
        c, ox, oy, ox + 16, oy + 16, [pts](float x, float y) { return SdPolygon(x, y, pts); }, color);
}

void CheckBox(Canvas& c, int ox, int oy, bool set, bool pressed) {
    auto box = [=](float x, float y) { return SdRoundRect(x - ox, y - oy, 2, 2, 14, 14, 2.5f); };
    Shadow(c, ox, oy, ox + 16, oy + 16, box, 0.0f, 0.8f, 0.8f, 0.35f);
    FillSolid(c, ox, oy, ox + 16, oy + 16, box, Grey(44));
    auto inside = [=](float x, float y) { return SdRoundRect(x - ox, y - oy, 3, 3, 13, 13, 1.5f); };
    // A pressed box has the same shape with a darker gradient. It runs over the ten rows of the
    // inner area, from y = 3 to 13.
    float top = pressed ? 196 : 250, bottom = pressed ? 172 : 214;
    Fill(c, ox, oy, ox + 16, oy + 16, inside,
         [=](float, float y) { return Grey(top + (bottom - top) * Clamp01((y - oy - 3) / 10)); });
    if (set) {
        // The tick is two lines that meet at (7, 10.8). The smaller distance joins them, and
        // subtracting 1.15 makes them 2.3 pixels thick with round ends.
        auto mark = [=](float x, float y) {
            float px = x - ox, py = y - oy;
            return std::min(SdSegment(px, py, 4.6f, 8.2f, 7.0f, 10.8f),
                            SdSegment(px, py, 7.0f, 10.8f, 11.6f, 4.8f)) -
                   1.15f;
        };
        FillSolid(c, ox, oy, ox + 16, oy + 16, mark, Rgb(28, 74, 150));
    }
}

Canvas MakeSkin() {
    // The canvas starts fully transparent, and main writes its alpha as a bitmap of its own, so
    // areas not painted here come out with alpha 0.
    Canvas c(512, 512);
    // Workspace frame piece (20, 20)-(80, 94): a light panel with a title bar and a footer
    // around the pane's own background.
    Panel(c, 20, 20, 60, 74, 56, 70, 6, Grey(92), Grey(246), [](float, float y) {
        // The title bar ends with a dark line in the last row of the top margin, so the
        // tiled middle rows stay uniform.
        if (y < 23) return Mix(Grey(236), Grey(207), Clamp01((y - 3) / 20));
        if (y < 24) return Grey(150);
        // Rows 24 to 43 have one flat grey and can be repeated without a visible seam; the
        // gradient of the footer starts at row 44.
        if (y >= 44) return Mix(Grey(200), Grey(186), Clamp01((y - 44) / 25));
        return Grey(200);
    });
    // Command frame piece (80, 20)-(138, 90): the dark body of the command pane.
    Panel(c, 80, 20, 58, 70, 55, 67, 5, Grey(34), Grey(98), [](float, float y) {
        // As in the workspace piece, the rows above 44 are flat and the shading is kept to the
        // bottom part.
        return y >= 44 ? Mix(Grey(70), Grey(62), Clamp01((y - 44) / 22)) : Grey(68);
    });

    // Glyph row at y = 94: expanders, slider knob, check boxes.
    Triangle(c, 0, 94, {{4.0f, 5.5f}, {12.0f, 5.5f}, {8.0f, 10.5f}}, Grey(58));
    Triangle(c, 16, 94, {{5.5f, 4.0f}, {10.5f, 8.0f}, {5.5f, 12.0f}}, Grey(58));
    {
        int ox = 80, oy = 94;
        auto knob = [=](float x, float y) { return SdRoundRect(x - ox, y - oy, 1, 1, 12, 15, 3); };
        Shadow(c, ox, oy, ox + 13, oy + 16, knob, 0.0f, 1.0f, 0.7f, 0.5f);
        FillSolid(c, ox, oy, ox + 13, oy + 16, knob, Grey(36));
        auto face = [=](float x, float y) { return SdRoundRect(x - ox, y - oy, 2, 2, 11, 14, 2); };
        Fill(c, ox, oy, ox + 13, oy + 16, face,
             [=](float, float y) { return Mix(Grey(238), Grey(176), Clamp01((y - oy - 2) / 12)); });
        // The groove is a narrow upright mark, one pixel wide and six high, near the middle of the
        // knob's face.
        auto groove = [=](float x, float y) { return SdRoundRect(x - ox, y - oy, 6, 5, 7, 11, 0.3f); };
        FillSolid(c, ox, oy, ox + 13, oy + 16, groove, Grey(120));
    }
    // The four states lie 16 pixels apart, with set adding one step and pressed two: set and
    // pressed together are 96 + 3 * 16 = 144.
    CheckBox(c, 96, 94, false, false);
    CheckBox(c, 112, 94, true, false);
    CheckBox(c, 128, 94, false, true);
    CheckBox(c, 144, 94, true, true);

    // Slider track at y = 110, 5 pixels high: caps at x = 80 and 124, middle from 84.
    {
        int oy = 110;
        // x is used as a canvas position here while y is taken relative to the track. A radius of
        // half the height turns both ends into half circles.
        auto track = [=](float x, float y) { return SdRoundRect(x, y - oy, 80.5f, 0, 127.5f, 5, 2.5f); };
        Fill(c, 80, oy, 128, oy + 5, track, [=](float, float y) {
            // Colours are asked for at pixel centres, so row is 0.5, 1.5 and so on: the first row
            // is 18, the next three 33.5, 40.5 and 47.5, and the last one is the light edge of
            // 112.
            float row = y - oy;
            if (row < 1) return Grey(18);
            if (row < 4) return Grey(30 + 7 * (row - 1));
            return Grey(112);
        });
    }
    return c;
}

// ---- the icons ----

constexpr Color kButtonBack = {68 / 255.0f, 68 / 255.0f, 68 / 255.0f};

void Glint(Canvas& c, float cx, float cy, float size, Color color) {
    for (int y = int(cy - size - 2); y <= int(cy + size + 2); ++y)
        for (int x = int(cx - size - 2); x <= int(cx + size + 2); ++x) {
            // Folding both axes to positive distances makes the star symmetric, so one formula
            // serves all four arms. Each arm is narrow across its direction and fades to nothing
            // at size.
            float dx = std::fabs(x + 0.5f - cx), dy = std::fabs(y + 0.5f - cy);
            float core = std::exp(-(dx * dx + dy * dy) / (2 * 1.1f * 1.1f));
            float spikes = std::exp(-dy * dy / 0.5f) * Clamp01(1 - dx / size) +
                           std::exp(-dx * dx / 0.5f) * Clamp01(1 - dy / size);
            c.Over(x, y, color, Clamp01(core * 1.2f + spikes * 0.9f));
        }
}

// A photographic frame: a dark picture with a light rim.
void Frame(Canvas& c, float x0, float y0, float x1, float y1, float rim, Color edge, Color inner) {
    int bx0 = int(x0) - 2, by0 = int(y0) - 2, bx1 = int(x1) + 3, by1 = int(y1) + 3;
    auto outer = [=](float x, float y) { return SdRoundRect(x, y, x0, y0, x1, y1, 2); };
    // The box is two pixels larger to the right and below because the shadow is moved that way.
    Shadow(c, bx0, by0, bx1 + 2, by1 + 2, outer, 1.0f, 1.5f, 1.0f, 0.5f);
    FillSolid(c, bx0, by0, bx1, by1, outer, edge);
    auto pic = [=](float x, float y) { return SdRoundRect(x, y, x0 + rim, y0 + rim, x1 - rim, y1 - rim, 1); };
    Fill(c, bx0, by0, bx1, by1, pic,
         [=](float, float y) { return Mix(inner, Grey(8), Clamp01((y - y0) / (y1 - y0))); });
}

void Disc(Canvas& c, float cx, float cy, float r, Color color) {
    int x0 = int(cx - r) - 3, y0 = int(cy - r) - 3, x1 = int(cx + r) + 5, y1 = int(cy + r) + 5;
    auto disc = [=](float x, float y) { return SdCircle(x, y, cx, cy, r); };
    Shadow(c, x0, y0, x1, y1, disc, 1.0f, 1.5f, 1.2f, 0.55f);
    FillSolid(c, x0, y0, x1, y1, disc, Grey(230));
    auto glass = [=](float x, float y) { return SdCircle(x, y, cx, cy, r - 2.2f); };
    Fill(c, x0, y0, x1, y1, glass, [=](float x, float y) {
        // The highlight is centred up and to the left of the disc: for a radius of 17 by 5.95 and
        // 6.8 pixels. From there the colour runs from light to the plain colour at d = 0.5 and on
        // to the dark tone at d = 1.
        float d = std::hypot(x - (cx - r * 0.35f), y - (cy - r * 0.4f)) / (r * 1.6f);
        Color light = Mix(Grey(255), color, 0.55f);
        Color dark = Mix(color, Grey(0), 0.45f);
        return d < 0.5f ? Mix(light, color, d * 2) : Mix(color, dark, Clamp01((d - 0.5f) * 2));
    });
}

Canvas MakeIcons() {
    // Eight cells of 48 pixels. Nothing is painted into cell 7, so its alpha stays 0 and main's
    // mask marks it as transparent.
    Canvas c(384, 48);
    auto cell = [](int n) { return float(48 * n); };

    // Cell 0: one-shot colour, a Bayer mosaic of red, green and blue sensor cells.
    {
        float ox = cell(0);
        auto plate = [=](float x, float y) { return SdRoundRect(x, y, ox + 5, 5, ox + 43, 43, 4); };
        Shadow(c, int(ox), 0, int(ox) + 48, 48, plate, 1.0f, 1.5f, 1.2f, 0.55f);
        FillSolid(c, int(ox), 0, int(ox) + 48, 48, plate, Grey(225));
        auto inner = [=](float x, float y) { return SdRoundRect(x, y, ox + 7, 7, ox + 41, 41, 2.5f); };
        FillSolid(c, int(ox), 0, int(ox) + 48, 48, inner, Grey(20));
        const Color red = Rgb(226, 58, 48), green = Rgb(72, 196, 84), blue = Rgb(56, 112, 236);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                // Even rows alternate red and green, odd rows green and blue, so each 2 x 2 group
                // has two greens, as on a sensor.
                Color col = (j % 2 == 0) ? (i % 2 == 0 ? red : green) : (i % 2 == 0 ? green : blue);
                // Tiles of 7 pixels at a pitch of 8 leave a dark gap of one pixel between them.
                // The last tile ends at 8.5 + 24 + 7 = 39.5, inside the dark area that ends at 41.
                float x0 = ox + 8.5f + i * 8, y0 = 8.5f + j * 8;
                auto tile = [=](float x, float y) { return SdRoundRect(x, y, x0, y0, x0 + 7, y0 + 7, 1.2f); };
                Fill(c, int(x0) - 1, int(y0) - 1, int(x0) + 9, int(y0) + 9, tile, [=](float, float y) {
                    return Mix(Mix(col, Grey(255), 0.25f), col, Clamp01((y - y0) / 7));
                });
            }
    }
    // Cell 1: luminance, a stack of grey frames with a white star.
    {
        float ox = cell(1);
        // Painted from back to front, each frame 4 pixels further left and 5 further down, so the
        // rims of the earlier ones remain visible.
        Frame(c, ox + 13, 5, ox + 43, 31, 2.5f, Grey(150), Grey(54));
        Frame(c, ox + 9, 10, ox + 39, 36, 2.5f, Grey(190), Grey(50));
        Frame(c, ox + 5, 15, ox + 35, 42, 2.5f, Grey(236), Grey(46));
        Glint(c, ox + 20, 28.5f, 9, Grey(255));
        c.Over(int(ox) + 11, 21, Grey(200), 0.8f);
        c.Over(int(ox) + 29, 35, Grey(200), 0.7f);
        c.Over(int(ox) + 27, 21, Grey(220), 0.6f);
    }
    // Cell 2: RGB, three additive discs.
    {
        float ox = cell(2);
        struct {
            float x, y;
            Color col;
        } d[3] = {{ox + 18, 18, Rgb(235, 45, 40)},
                  {ox + 30, 18, Rgb(50, 210, 70)},
                  {ox + 24, 29, Rgb(50, 100, 245)}};
        // The smallest of the three distances describes the union of the discs. With a radius of
        // 12 against 10.8 for the coloured discs, a dark rim of 1.2 pixels remains around them.
        auto any = [&](float x, float y) {
            return std::min({SdCircle(x, y, d[0].x, d[0].y, 12), SdCircle(x, y, d[1].x, d[1].y, 12),
                             SdCircle(x, y, d[2].x, d[2].y, 12)});
        };
        Shadow(c, int(ox), 0, int(ox) + 48, 48, any, 1.0f, 1.5f, 1.2f, 0.6f);
        FillSolid(c, int(ox), 0, int(ox) + 48, 48, any, Grey(16));
        for (int y = 0; y < 48; ++y)
            for (int x = int(ox); x < int(ox) + 48; ++x) {
                // Additive light: where discs overlap their colours add up, as light does.
                float r = 0, g = 0, b = 0, cov = 0;
                for (int s = 0; s < 9; ++s) {
                    float px = x + (s % 3 + 0.5f) / 3, py = y + (s / 3 + 0.5f) / 3;
                    float sr = 0, sg = 0, sb = 0;
                    bool in = false;
                    for (auto& e : d)
                        if (SdCircle(px, py, e.x, e.y, 10.8f) < 0) {
                            sr += e.col.r;
                            sg += e.col.g;
                            sb += e.col.b;
                            in = true;
                        }
                    // The sum is limited per sample. Red and green together exceed or reach 1 in
                    // those two channels and have about 0.43 in blue, which shows as yellow; where
                    // all three meet, each channel is full and gives white.
                    r += std::min(sr, 1.0f);
                    g += std::min(sg, 1.0f);
                    b += std::min(sb, 1.0f);
                    cov += in;
                }
                // The colour is averaged over the covered samples alone, because Over weights it
                // by the coverage afterwards. Dividing by 9 here too would darken the edges twice.
                if (cov > 0) c.Over(x, y, {r / cov, g / cov, b / cov}, cov / 9);
            }
    }
    // Cell 3: add images, a frame with a green plus.
    {
        float ox = cell(3);
        Frame(c, ox + 6, 8, ox + 38, 36, 2.5f, Grey(232), Grey(52));
        Glint(c, ox + 19, 21, 6, Grey(235));
        auto plus = [=](float x, float y) {
            return std::min(SdSegment(x, y, ox + 35, 28, ox + 35, 44),
                            SdSegment(x, y, ox + 27, 36, ox + 43, 36)) -
                   2.6f;
        };
        Shadow(c, int(ox), 0, int(ox) + 48, 48, plus, 1.0f, 1.5f, 1.0f, 0.6f);
        // The plus is painted first 1.3 pixels wider in near-white and then in green on top, which
        // leaves a light outline that sets it off from the frame.
        FillSolid(
            c, int(ox), 0, int(ox) + 48, 48, [=](float x, float y) { return plus(x, y) - 1.3f; }, Grey(240));
        FillSolid(c, int(ox), 0, int(ox) + 48, 48, plus, Rgb(64, 186, 76));
    }
    // Cells 4 to 6: red, green and blue filters.
    const Color filters[3] = {Rgb(225, 40, 36), Rgb(46, 190, 66), Rgb(44, 96, 236)};
    for (int i = 0; i < 3; ++i) {
        float ox = cell(4 + i);
        Disc(c, ox + 23, 23, 17, filters[i]);
        Glint(c, ox + 28, 27, 6.5f, Grey(255));
    }
    return c;
}

// ---- the About picture ----

struct Stroke {
    std::vector<Pt> points; // a polyline in glyph units (y up, baseline 0, x-height 1)
};

void Arc(Stroke& s, float cx, float cy, float r, float a0, float a1) {
    // Steps are about 3.75 degrees, with at least eight pieces for short arcs: 245 degrees give
    // 65. When a1 is below a0 the arc simply runs the other way.
    int n = std::max(8, int(std::fabs(a1 - a0) / (kPi / 48)));
    for (int i = 0; i <= n; ++i) {
        float a = a0 + (a1 - a0) * i / n;
        // Points are appended to what the stroke already holds, so successive arcs join into one
        // line, which the letters S and m rely on.
        s.points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
}

struct Glyph {
    // Width is how far the drawing reaches to the right, without the gap to the next letter;
    // LayoutWord adds that.
    float width;
    std::vector<Stroke> strokes;
};

float Deg(float d) {
    return d * kPi / 180;
}

// Knows just the letters needed for the name, and tells upper from lower case. Another character
// gets no strokes and leaves a blank of half an x-height. Angles are in degrees, counted
// anticlockwise because y points up here.
Glyph MakeGlyph(char ch) {
    Glyph g;
    auto line = [&](float x0, float y0, float x1, float y1) { g.strokes.push_back({{{x0, y0}, {x1, y1}}}); };
    auto arc = [&](float cx, float cy, float r, float a0, float a1) {
        Stroke s;
        Arc(s, cx, cy, r, Deg(a0), Deg(a1));
        g.strokes.push_back(s);
    };
    switch (ch) {
    case 'S': {
        g.width = 0.86f;
        Stroke s;
        // The upper bow ends at (0.43, 0.69) and the lower one starts at (0.43, 0.71). Being in
        // one stroke, they are joined by a short piece that closes the gap.
        Arc(s, 0.43f, 1.045f, 0.355f, Deg(25), Deg(270));
        Arc(s, 0.43f, 0.355f, 0.355f, Deg(90), Deg(-155));
        g.strokes.push_back(s);
        break;
    }
    case 't':
        g.width = 0.5f;
        line(0.22f, 1.32f, 0.22f, 0.2f);
        arc(0.42f, 0.2f, 0.2f, 180, 270);
        line(0.0f, 0.98f, 0.5f, 0.98f);
        break;
    case 'a':
        g.width = 1.0f;
        arc(0.5f, 0.5f, 0.5f, 0, 360);
        line(1.0f, 1.0f, 1.0f, 0.0f);
        break;
    case 'r':
        g.width = 0.55f;
        line(0.0f, 1.0f, 0.0f, 0.0f);
        arc(0.5f, 0.5f, 0.5f, 180, 100);
        break;
    case 'l':
        // A single stem has no width of its own, so the spacing alone separates it from its
        // neighbours.
        g.width = 0.0f;
        line(0.0f, 1.42f, 0.0f, 0.0f);
        break;
    case 'o':
        g.width = 1.0f;
        arc(0.5f, 0.5f, 0.5f, 0, 360);
        break;
    case 'm':
        g.width = 1.36f;
        line(0.0f, 1.0f, 0.0f, 0.0f);
        {
            Stroke s;
            // Each arch leaves its stem at height 0.66, bends over a half circle and drops to the
            // baseline: the first at 0.68, where the second begins, and that one at 1.36, the
            // width of the letter.
            s.points.push_back({0.0f, 0.66f});
            Arc(s, 0.34f, 0.66f, 0.34f, Deg(180), Deg(0));
            s.points.push_back({0.68f, 0.0f});
            g.strokes.push_back(s);
            Stroke t;
            t.points.push_back({0.68f, 0.66f});
            Arc(t, 1.02f, 0.66f, 0.34f, Deg(180), Deg(0));
            t.points.push_back({1.36f, 0.0f});
            g.strokes.push_back(t);
        }
        break;
    default:
        g.width = 0.5f;
    }
    return g;
}

// Distance field of a word set at (x, baseline) with the x-height in pixels.
std::vector<std::array<float, 4>> LayoutWord(const std::string& word, float x, float baseline, float xHeight,
                                             float spacing) {
    std::vector<std::array<float, 4>> segments;
    for (char ch : word) {
        Glyph g = MakeGlyph(ch);
        // Glyphs have y pointing up and the canvas has it pointing down, hence the subtraction
        // from the baseline: with an x-height of 40 and a baseline at 148, the top of the t at
        // 1.32 lands at 95.2.
        for (const Stroke& s : g.strokes)
            for (size_t i = 1; i < s.points.size(); ++i)
                segments.push_back({x + s.points[i - 1].x * xHeight, baseline - s.points[i - 1].y * xHeight,
                                    x + s.points[i].x * xHeight, baseline - s.points[i].y * xHeight});
        x += (g.width + spacing) * xHeight;
    }
    return segments;
}

// Must add up the same advances as LayoutWord, less the gap after the last letter. "Starloom" at
// 40 and 0.3 has widths of 6.27 and seven gaps of 0.3, so 8.37 * 40 = 334.8 pixels.
float WordWidth(const std::string& word, float xHeight, float spacing) {
    float w = 0;
    for (char ch : word)
        w += (MakeGlyph(ch).width + spacing) * xHeight;
    return w - spacing * xHeight;
}

Canvas MakeAbout() {
    const int W = 480, H = 240;
    Canvas c(W, H);
    // One generator feeds both distributions in turn, so an added or removed draw changes
    // everything that is placed after it.
    std::mt19937 rng(1789);
    std::uniform_real_distribution<float> uni(0, 1);
    std::normal_distribution<float> normal(0, 1);

    // Night sky: a deep blue gradient and a faint band of the Milky Way across it.
    std::vector<float> band(size_t(W) * H, 0.0f);
    // Soft blobs are strewn along a line from (-40, 210) to (520, 20). Starting and ending outside
    // the picture keeps the band from thinning out at the borders. Squaring the random number
    // makes faint blobs more frequent than strong ones.
    for (int i = 0; i < 2600; ++i) {
        float t = uni(rng);
        float bx = -40 + t * (W + 80),
              by = 210 - t * 190 + normal(rng) * (18 + 14 * std::sin(t * 7) * std::sin(t * 7));
        float r = 4 + uni(rng) * 18, amp = 0.015f + 0.06f * std::pow(uni(rng), 2.0f);
        // Past three radii a blob has about one per cent of its strength left, so the loops stop
        // there instead of covering the whole picture for each one.
        for (int y = std::max(0, int(by - 3 * r)); y < std::min(H, int(by + 3 * r)); ++y)
            for (int x = std::max(0, int(bx - 3 * r)); x < std::min(W, int(bx + 3 * r)); ++x) {
                float d2 = ((x - bx) * (x - bx) + (y - by) * (y - by)) / (r * r);
                band[size_t(y) * W + x] += amp * std::exp(-d2 / 2);
            }
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float* p = c.At(x, y);
            Color sky = Mix(Rgb(4, 6, 16), Rgb(12, 15, 32), float(y) / H);
            // A dark dust lane winds along the band.
            float t = (x + 40.0f) / (W + 80.0f);
            // Follows the same line as the blobs, with t worked out back from x, and swings 7
            // pixels around it.
            float lane = 210 - t * 190 + 7 * std::sin(t * 11) - 4;
            // The factor falls to 0.3 in the middle of the lane and returns to 1 some pixels away,
            // so the band is dimmed but never black there.
            float dust = 1 - 0.7f * std::exp(-(y - lane) * (y - lane) / (2 * 5.0f * 5.0f));
            float b = std::min(band[size_t(y) * W + x], 1.2f) * dust;
            Color glow = Mix(Rgb(70, 78, 120), Rgb(120, 96, 90), Clamp01(float(x) / W));
            p[0] = sky.r + glow.r * b * 0.4f;
            p[1] = sky.g + glow.g * b * 0.4f;
            p[2] = sky.b + glow.b * b * 0.4f;
            // The background is written straight into the canvas and made opaque, so the lights
            // that follow have a full picture to add to.
            p[3] = 1;
        }
    // A small emission nebula.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float dx = (x - 372) / 34.0f, dy = (y - 62) / 22.0f;
            float v = std::exp(-(dx * dx + dy * dy)) * 0.16f;
            float w = std::exp(-((x - 356) * (x - 356) + (y - 70) * (y - 70)) / 180.0f) * 0.08f;
            // Added rather than painted over, so the sky shows through and overlapping parts grow
            // brighter.
            c.Add(x, y, Rgb(255, 90, 120), v + w);
            c.Add(x, y, Rgb(90, 160, 255),
                  std::exp(-((x - 388) * (x - 388) + (y - 56) * (y - 56)) / 220.0f) * 0.06f);
        }

    // Stars: many faint ones, fewer bright ones, coloured by temperature; denser along the band.
    auto star = [&](float sx, float sy, float flux, Color col, bool spikes) {
        // Brighter stars are also wider, as on a photograph. The extra 14 pixels of radius make
        // room for the spikes.
        float sigma = 0.55f + 0.35f * std::sqrt(flux);
        int r = int(std::ceil(sigma * 4 + (spikes ? 14 : 0)));
        for (int y = int(sy) - r; y <= int(sy) + r; ++y)
            for (int x = int(sx) - r; x <= int(sx) + r; ++x) {
                float dx = x + 0.5f - sx, dy = y + 0.5f - sy;
                float v = flux * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                if (spikes) {
                    float len = 6 + 10 * flux;
                    v += 0.35f * flux *
                         (std::exp(-dy * dy / 0.35f) * Clamp01(1 - std::fabs(dx) / len) +
                          std::exp(-dx * dx / 0.35f) * Clamp01(1 - std::fabs(dy) / len));
                    v += 0.08f * flux * std::exp(-(dx * dx + dy * dy) / (2 * 9.0f));
                }
                c.Add(x, y, col, v);
            }
    };
    const Color temps[5] = {Rgb(170, 195, 255), Rgb(220, 230, 255), Rgb(255, 250, 240), Rgb(255, 226, 180),
                            Rgb(255, 190, 140)};
    for (int i = 0; i < 1300; ++i) {
        float x = uni(rng) * W, y = uni(rng) * H;
        // Nearly half of the stars are moved onto the line of the band, with a spread of 22
        // pixels; the others stay where they fell.
        if (uni(rng) < 0.45f) {
            float t = uni(rng);
            x = -40 + t * (W + 80);
            y = 210 - t * 190 + normal(rng) * 22;
        }
        // The sixth power keeps most stars close to the minimum: a draw of 0.5 gives about 0.134,
        // and just draws near 1 approach the top value of 1.02.
        float flux = 0.12f + 0.9f * std::pow(uni(rng), 6.0f);
        // A float distribution can round up to its upper end, so the index is held at 4 to stay
        // inside the table.
        star(x, y, flux, temps[std::min(4, int(uni(rng) * 5))], false);
    }
    const float bright[][3] = {
        {62, 48, 1.3f}, {424, 178, 1.0f}, {300, 24, 0.8f}, {150, 206, 0.7f}, {446, 112, 0.6f}};
    for (auto& b : bright)
        star(b[0], b[1], b[2], Rgb(235, 240, 255), true);

    // The name, in thin geometric letters with a soft blue glow.
    const float xHeight = 40, spacing = 0.3f;
    const std::string name = "Starloom";
    float wordWidth = WordWidth(name, xHeight, spacing);
    // Centres the word: (480 - 334.8) / 2 = 72.6 pixels from the left.
    float left = (W - wordWidth) / 2, baseline = 148;
    auto segments = LayoutWord(name, left, baseline, xHeight, spacing);
    const float half = 2.6f;
    // The distance to the nearest piece less 2.6 gives strokes 5.2 pixels wide with round ends and
    // joints.
    auto text = [&](float x, float y) {
        float d = 1e9f;
        for (auto& s : segments)
            d = std::min(d, SdSegment(x, y, s[0], s[1], s[2], s[3]));
        return d - half;
    };
    // The box goes 30 pixels past the word for the glow, and its top allows for the l, the tallest
    // letter at 1.42 x-heights.
    int x0 = int(left) - 30, x1 = int(left + wordWidth) + 30, y0 = int(baseline - 1.42f * xHeight) - 30,
        y1 = int(baseline) + 30;
    // Distances at the pixel centres are worked out once for the whole box, as each one goes
    // through all pieces of the word.
    std::vector<float> field(size_t(x1 - x0) * (y1 - y0));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            field[size_t(y - y0) * (x1 - x0) + (x - x0)] = text(x + 0.5f, y + 0.5f);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            float d = field[size_t(y - y0) * (x1 - x0) + (x - x0)];
            // Light is added outside the letters alone. This pass comes before the letters so that
            // their soft edges blend with the glow and not with the bare sky.
            if (d > 0) c.Add(x, y, Rgb(80, 130, 255), 0.24f * std::exp(-d * d / (2 * 30.0f)));
        }
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // Thin strokes show steps easily, so the letters take 4 x 4 samples per pixel where
            // Fill takes 3 x 3.
            float cov = 0;
            for (int s = 0; s < 16; ++s)
                cov += text(x + (s % 4 + 0.5f) / 4, y + (s / 4 + 0.5f) / 4) < 0;
            if (cov > 0)
                c.Over(x, y, Mix(Rgb(255, 255, 255), Rgb(200, 214, 255), Clamp01((y - y0 - 20) / 70.0f)),
                       cov / 16);
        }
    // A fine rule under the name.
    for (int x = int(left); x < int(left + wordWidth); ++x) {
        float t = (x - left) / wordWidth;
        // The half sine fades the rule from nothing at both ends to 0.55 in the middle.
        float a = 0.55f * std::sin(t * kPi);
        c.Over(x, int(baseline) + 16, Rgb(150, 175, 255), a);
    }
    return c;
}

// ---- the window icon ----

Canvas MakeWindowIcon() {
    Canvas c(64, 64);
    auto plate = [](float x, float y) { return SdRoundRect(x, y, 2, 2, 62, 62, 12); };
    Fill(c, 0, 0, 64, 64, plate, [](float, float y) { return Mix(Rgb(30, 42, 82), Rgb(8, 12, 30), y / 64); });
    // The absolute distance less 0.6 turns the outline into a ring 1.2 pixels wide. The frames
    // below use the same step.
    auto rim = [](float x, float y) {
        return std::fabs(SdRoundRect(x, y, 2.5f, 2.5f, 61.5f, 61.5f, 11.5f)) - 0.6f;
    };
    FillSolid(c, 0, 0, 64, 64, rim, Rgb(120, 140, 200), 0.7f);
    // Three stacked frames behind the star: the loom of frames that makes one picture.
    for (int i = 0; i < 3; ++i) {
        // Each frame lies 5 pixels further right and down than the last and is more opaque: 0.35,
        // 0.55 and 0.75. They are outlines, so the ones behind remain visible.
        float o = 10.0f + i * 5;
        auto edge = [o](float x, float y) {
            return std::fabs(SdRoundRect(x, y, o, o - 2, o + 32, o + 24, 2)) - 0.7f;
        };
        FillSolid(c, 0, 0, 64, 64, edge, Rgb(150, 170, 230), 0.35f + 0.2f * i);
    }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            float dx = std::fabs(x + 0.5f - 34), dy = std::fabs(y + 0.5f - 32);
            // A small bright core and a wide faint halo, both round, with spikes 22 pixels long
            // added next. The sum passes 1 near the centre and is clamped when painted.
            float v =
                std::exp(-(dx * dx + dy * dy) / 8.0f) * 1.3f + std::exp(-(dx * dx + dy * dy) / 60.0f) * 0.35f;
            v += std::exp(-dy * dy / 0.8f) * Clamp01(1 - dx / 22) +
                 std::exp(-dx * dx / 0.8f) * Clamp01(1 - dy / 22);
            // Reuses the plate's shape as a stencil, so the halo does not spill into the
            // transparent corners.
            if (plate(x + 0.5f, y + 0.5f) < 0) c.Over(x, y, Rgb(255, 250, 235), Clamp01(v));
        }
    const float small[][2] = {{14, 50}, {52, 14}, {50, 50}, {18, 14}};
    for (auto& s : small)
        c.Over(int(s[0]), int(s[1]), Rgb(220, 230, 255), 0.9f);
    return c;
}

} // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for a missing argument, 1 for a failed write and 0 for success.
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_artwork <resource folder> [preview folder]\n");
        return 2;
    }
    // The folders must exist already, since fopen creates files but no folders. When a file cannot
    // be opened the run stops, and those written before it stay.
    std::string out = argv[1];
    std::string preview = argc > 2 ? argv[2] : "";
    try {
        Canvas skin = MakeSkin();
        WriteJPEG(out + "/skin.jpg", skin, 92);
        WriteBMP(
            out + "/skin_alpha.bmp", 512, 512, 8,
            [] {
                // An even grey ramp, so the palette index is the alpha value itself and the bitmap
                // can also be viewed as a grey picture.
                std::vector<uint32_t> p;
                for (uint32_t i = 0; i < 256; ++i)
                    p.push_back(i * 0x010101u);
                return p;
            }(),
            [&](int x, int y) { return int(std::lround(Clamp01(skin.At(x, y)[3]) * 255)); });

        Canvas icons = MakeIcons();
        // The mask has one bit per pixel and cannot hold soft edges, so they are blended with the
        // button's grey here, before the alpha is dropped.
        Canvas iconsOnButton = OverBackdrop(icons, [](int, int) { return kButtonBack; });
        WriteJPEG(out + "/icons.jpg", iconsOnButton, 92);
        // Set mask bits mark transparent icon pixels.
        WriteBMP(out + "/icons_mask.bmp", 384, 48, 1, {0x000000u, 0xFFFFFFu},
                 [&](int x, int y) { return icons.At(x, y)[3] < 0.5f ? 1 : 0; });

        Canvas about = MakeAbout();
        WriteJPEG(out + "/about.jpg", about, 90);
        Canvas icon = MakeWindowIcon();
        WritePNG(out + "/starloom.png", icon);

        if (!preview.empty()) {
            // The checkerboard makes transparent areas visible in the preview, and the controls
            // get the grey of the pane they belong to.
            Canvas skinView = OverBackdrop(skin, [](int x, int y) {
                if (y >= 94 && y < 116 && x >= 80) return Grey(68); // controls sit on the command pane
                return ((x / 8 + y / 8) % 2) ? Grey(190) : Grey(160);
            });
            // The painted pieces all lie in this corner of the 512 x 512 skin: the check boxes end
            // at x = 160 and the slider track at y = 115.
            Canvas crop(170, 120);
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 170; ++x)
                    for (int k = 0; k < 4; ++k)
                        crop.At(x, y)[k] = skinView.At(x, y)[k];
            WritePNG(preview + "/skin_preview.png", Scaled(crop, 4), true);
            WritePNG(preview + "/icons_preview.png", Scaled(iconsOnButton, 2), true);
            // The one preview that is written with its alpha, because the icon's corners are
            // transparent; the others are opaque pictures.
            WritePNG(preview + "/icon_preview.png", Scaled(icon, 4));
            WritePNG(preview + "/about_preview.png", about, true);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_artwork: %s\n", e.what());
        return 1;
    }
    return 0;
}
