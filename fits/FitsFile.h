#pragma once
// CFitsFile: a frame file opened for its image. It reads plain FITS files in place, inflates
// gzip-compressed ones (".gz") with zlib, walks the HDUs to the image (the primary HDU when it
// holds one, else the first image extension, such as an HST "SCI" extension, or the first
// tile-compressed image, which CFITSIO decompresses), and offers that HDU's header merged over
// the primary one: the image's cards first, then the primary's other cards, so lookups see the
// image's values.
//
// Every refusal is a CException "<path> is not a supported FITS file: <reason>." (BITPIX 64, no
// image in any HDU, an unknown compression method, a damaged compressed image ...). Memory stays
// bounded by what the headers declare: a gzip stream is inflated only up to the end of the
// image's data, and nothing larger than a plane allows is allocated.
//
// Threading: one object per thread; CFITSIO is used only on memory the object owns.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/CString.h"
#include "fits/FitsHeader.h"
#include "image/ImagePlane.h"

struct SCameraInfo;

class CFitsFile {
public:
    // Opens the file and finds its image; throws as described above (the file block's exception
    // when the file cannot be opened).
    explicit CFitsFile(const CString& path);
    // The same over bytes in memory, which the caller keeps alive; `name` stands for the path in
    // messages (and a ".gz" name marks gzip data, which is also known by its first bytes).
    CFitsFile(const CString& name, const uint8_t* data, int64_t size);
    ~CFitsFile();
    CFitsFile(const CFitsFile&) = delete;
    CFitsFile& operator=(const CFitsFile&) = delete;

    // The image HDU's header merged over the primary one.
    const CFitsHeader& GetHeader() const { return m_header; }
    // Empty when the file holds every byte of image data its header announces; otherwise why
    // not ("its image data is cut short: ..."), for refusing a frame before its pixels are read.
    CString DescribeMissingData() const;
    // Decodes `count` planes (the first ones of the image) in file order.
    void DecodePlanes(const SCameraInfo* camera, int count, std::vector<CImagePlane16>& planes);

    // The message of a refused file: "<path> is not a supported FITS file: <reason>."
    static CString Refusal(const CString& path, const CString& reason);

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_impl;
    CFitsHeader m_header;
};

// The reason a BITPIX value is refused ("BITPIX 64 (64-bit integers) is not supported"); empty
// for the values that are read (8, 16, 32, -32, -64).
CString DescribeUnsupportedBitpix(int bitpix);
