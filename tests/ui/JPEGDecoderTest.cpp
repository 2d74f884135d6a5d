/*
 * Checks JPEG decoding from both ends: small pictures are compressed in memory with libjpeg and
 * decoded back, and the embedded artwork is loaded by its resource number. The generated pictures
 * have known flat colours, so the tests can look at single bytes for row order, channel order,
 * stride and alpha. Damaged input and resource numbers expected to be absent have to end in a
 * CException. Each test calls EnsureApplication before it touches a bitmap.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <vector>

#include "UiTestSupport.h"
#include "base/Exception.h"
#include "ui/framework/JPEGDecoder.h"
#include "ui/framework/Resources.h"

namespace {

// A JPEG made with libjpeg: `components` 1 (grey) or 3 (red, green, blue).
std::vector<unsigned char> EncodeJPEG(int w, int h, int components,
                                      const std::vector<unsigned char>& pixels) {
    // `pixels` must hold w * h * components bytes, rows from the top without padding, because the
    // row pointers below are computed from that layout.
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so no error return is
    // checked here.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the memory itself and enlarges it as needed;
    // the caller then owns it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space set beforehand, since the defaults derive the file's colour space from
    // it. It also resets the quality, so jpeg_set_quality has to follow.
    jpeg_set_defaults(&info);
    // Quality 100 keeps the rounding loss small enough for the tolerances of 2 and 4 levels in the
    // tests.
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<unsigned char*>(&pixels[size_t(y) * w * components]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes out the remaining data and sets the final `buffer` and `size`, so the copy must come
    // after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> out(buffer, buffer + size);
    // libjpeg took this memory from malloc, hence free and not delete.
    std::free(buffer);
    return out;
}

// Two flat bands, not a gradient: for h = 16, rows 0 to 7 are 40 and rows 8 to 15 are 200. At the
// heights used here, 16 and 32, the step falls on the edge of an 8 x 8 JPEG block, so no block
// mixes the two levels.
std::vector<unsigned char> GreyRamp(int w, int h) {
    std::vector<unsigned char> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = (unsigned char)(y < h / 2 ? 40 : 200);
    return p;
}

TEST(DecodeJPEG, GreyPictureGivesEqualColourBytesInBothDepths) {
    EnsureApplication();
    // 13 wide: 39 bytes of colour per 24-bit row, padded to 40.
    std::vector<unsigned char> jpeg = EncodeJPEG(13, 16, 1, GreyRamp(13, 16));
    CBitmap bgr;
    DecodeJPEG(jpeg.data(), jpeg.size(), jpegKeepPixelBitmap, bgr);
    SBitmapInfo info;
    ASSERT_TRUE(bgr.GetInfo(info));
    EXPECT_EQ(info.format, bitmapFormat24);
    EXPECT_EQ(info.width, 13);
    EXPECT_EQ(info.stride % 4, 0) << "24-bit rows are padded to a multiple of 4 bytes";
    // Column 5 of rows 2 and 13, one in each band; a picture decoded upside down would swap 40 and
    // 200. With a stride of 40 the byte offsets are 95 and 535.
    const unsigned char* top = info.bits + 2 * info.stride + 5 * 3;
    const unsigned char* bottom = info.bits + 13 * info.stride + 5 * 3;
    EXPECT_NEAR(top[0], 40, 2) << "first JPEG row is the top row";
    EXPECT_EQ(top[0], top[1]);
    EXPECT_EQ(top[1], top[2]);
    EXPECT_NEAR(bottom[2], 200, 2);

    CBitmap bgra;
    DecodeJPEG(jpeg.data(), jpeg.size(), jpegWithAlpha, bgra);
    ASSERT_TRUE(bgra.Is32Bit());
    EXPECT_TRUE(bgra.IsPixelBitmap());
    uint32_t p = bgra.GetPixel(5, 13);
    EXPECT_EQ(p >> 24, 255u) << "alpha byte";
    EXPECT_NEAR(int(p & 0xFF), 200, 2);
    EXPECT_EQ(p & 0xFF, p >> 16 & 0xFF);
}

TEST(DecodeJPEG, ColourPictureIsBlueGreenRedInMemory) {
    EnsureApplication();
    const int w = 16, h = 16;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    // Three clearly different levels, so that exchanged channels cannot pass within the tolerance.
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 230;    // red
        rgb[i + 1] = 20; // green
        rgb[i + 2] = 60; // blue
    }
    std::vector<unsigned char> jpeg = EncodeJPEG(w, h, 3, rgb);
    struct Case {
        unsigned flags;
        bool device;
    } cases[] = {{0, true}, {jpegKeepPixelBitmap, false}, {jpegWithAlpha, false}};
    for (const Case& c : cases) {
        CBitmap bitmap;
        DecodeJPEG(jpeg.data(), jpeg.size(), c.flags, bitmap);
        EXPECT_EQ(bitmap.IsPixelBitmap(), !c.device) << "flags " << c.flags;
        SBitmapInfo info;
        ASSERT_TRUE(bitmap.GetInfo(info));
        // The pixel size follows the format the decoder reports, as the case without flags does
        // not fix a depth.
        int step = info.format == bitmapFormat24 ? 3 : 4;
        const unsigned char* px = info.bits + 8 * info.stride + 8 * step;
        EXPECT_NEAR(px[0], 60, 4) << "blue byte first, flags " << c.flags;
        EXPECT_NEAR(px[1], 20, 4) << "green byte, flags " << c.flags;
        EXPECT_NEAR(px[2], 230, 4) << "red byte, flags " << c.flags;
    }
}

TEST(DecodeJPEG, DamagedOrMissingDataRaisesCException) {
    EnsureApplication();
    std::vector<unsigned char> jpeg = EncodeJPEG(32, 32, 1, GreyRamp(32, 32));
    // The first half still begins with a valid start marker, so the error has to come from the
    // missing rest.
    std::vector<unsigned char> truncated(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
    std::vector<unsigned char> garbage(200, 0x5A);
    std::vector<unsigned char> badMarker = jpeg;
    badMarker[1] = 0x00; // no start-of-image marker
    CBitmap out;
    EXPECT_THROW(DecodeJPEG(truncated.data(), truncated.size(), 0, out), CException);
    EXPECT_THROW(DecodeJPEG(garbage.data(), garbage.size(), 0, out), CException);
    EXPECT_THROW(DecodeJPEG(badMarker.data(), badMarker.size(), jpegWithAlpha, out), CException);
    EXPECT_THROW(DecodeJPEG(jpeg.data(), 0, 0, out), CException);
    // All four failed calls above shared `out`, so one check covers them.
    EXPECT_FALSE(out.IsValid()) << "a failed decode leaves the output untouched";
    EXPECT_THROW(LoadJPEGResource(4242, 0, out), CException);
    EXPECT_THROW(LoadJPEGWithAlpha(resourceSkin, 4243, jpegKeepPixelBitmap, out), CException);
    CBitmap bitmap;
    EXPECT_THROW(bitmap.LoadResource(4244, true), CException);
}

TEST(EmbeddedArtwork, DecodesAtTheSizesTheUserInterfaceExpects) {
    EnsureApplication();
    struct Case {
        int id, width, height;
    } cases[] = {{resourceIconStrip, 384, 48}, {resourceAboutPicture, 480, 240}, {resourceSkin, 512, 512}};
    for (const Case& c : cases) {
        CBitmap bitmap;
        ASSERT_NO_THROW(LoadJPEGResource(c.id, 0, bitmap)) << "JPEG " << c.id;
        EXPECT_EQ(bitmap.GetWidth(), c.width) << "JPEG " << c.id;
        EXPECT_EQ(bitmap.GetHeight(), c.height) << "JPEG " << c.id;
    }
    CBitmap alpha, mask;
    alpha.LoadResource(resourceSkinAlpha, true);
    mask.LoadResource(resourceIconMask, true);
    SBitmapInfo info;
    ASSERT_TRUE(alpha.GetInfo(info));
    EXPECT_EQ(info.format, bitmapFormat8);
    EXPECT_EQ(info.width, 512);
    ASSERT_TRUE(mask.GetInfo(info));
    EXPECT_EQ(info.format, bitmapFormat1);
    EXPECT_EQ(info.width, 384);
    EXPECT_EQ(info.height, 48);
    EXPECT_FALSE(LoadIconResource(resourceWindowIcon).isNull());
}

TEST(EmbeddedArtwork, SkinCarriesItsAlphaWithColoursAtMostTheAlpha) {
    EnsureApplication();
    CBitmap skin;
    LoadJPEGWithAlpha(resourceSkin, resourceSkinAlpha, jpegKeepPixelBitmap, skin);
    ASSERT_TRUE(skin.Is32Bit());
    EXPECT_TRUE(skin.IsPixelBitmap());
    EXPECT_EQ(skin.GetPixel(300, 300) >> 24, 0u) << "unused skin area is transparent";
    EXPECT_EQ(skin.GetPixel(300, 300) & 0xFFFFFF, 0u) << "and black, as premultiplied colour";
    EXPECT_EQ(skin.GetPixel(50, 60) >> 24, 255u) << "inside the workspace panel piece";
    EXPECT_EQ(skin.GetPixel(100, 60) >> 24, 255u) << "inside the command panel piece";
    EXPECT_GT(skin.GetPixel(96 + 8, 94 + 8) >> 24, 200u) << "inside a check box glyph";
    // Every third pixel both ways, 171 x 171 samples. At alpha 128, for example, no colour byte
    // may exceed 128.
    for (int y = 0; y < 512; y += 3)
        for (int x = 0; x < 512; x += 3) {
            uint32_t p = skin.GetPixel(x, y), a = p >> 24;
            ASSERT_TRUE((p & 0xFF) <= a && (p >> 8 & 0xFF) <= a && (p >> 16 & 0xFF) <= a)
                << "premultiplied colour above alpha at (" << x << ", " << y << ")";
        }
}

} // namespace
