#pragma once
// Decoding of FITS data arrays into 16-bit planes, and the image store's FITS loader.
//
// Threading: DecodePlane works only on the caller's stream, header and plane. LoadFitsPlanes is
// called by the image store under its lock and calls back only CImageStore::RegisterPlane.
#include "base/ByteStream.h"
#include "image/ImagePlane.h"

class CFitsHeader;
class CImageStore;
struct SCameraInfo;

// "Unable to interpret FITS file as an image."
extern const char* const kFitsNotImageMessage;

// True when the data rows are stored bottom-up and are reversed on decoding: a camera of the
// table that stores them so, or a ROWORDER card of "BOTTOM-UP".
bool IsStoredBottomUp(const CFitsHeader& header, const SCameraInfo* camera);

// Bytes of one sample of a FitsSampleCode; 0 for sampleUnsupported.
int GetBytesPerSample(int sampleCode);

// Decodes the next NAXIS1 x NAXIS2 samples of the stream (BITPIX 8, 16, 32, -32 or -64) into a
// new 16-bit
// pixel array and hands it to `plane` with Adopt (empty id, owns false: the caller takes the
// array). Rows come out reversed when IsStoredBottomUp. The camera may be null.
// Failures, all CException: a size below 1 or an unsupported BITPIX -> kFitsNotImageMessage;
// fewer bytes left in the stream than the plane needs -> kCorruptFileMessage (checked before
// anything is allocated); a plane above kMaxPlanePixels or a failed allocation -> code 2.
// Nothing is allocated or handed over when it throws.
void DecodePlane(IByteStream& stream, const CFitsHeader& header, const SCameraInfo* camera,
                 CImagePlane16& plane);

// The same decoding into `output`, an empty plane or an owned one: one of the header's size is
// written over (its id and scale kept), any other is made that size (EnsurePlaneSize). For
// callers that decode frame after frame into one buffer. When it throws, `output` may hold a
// partly decoded plane of that size.
void DecodePlaneInto(IByteStream& stream, const CFitsHeader& header, const SCameraInfo* camera,
                     CImagePlane16& output);

// Opens the file (CFitsFile: gzip, extensions, tile compression), finds the camera and decodes every plane (NAXIS3 of them
// when NAXIS is 3, else one) in file order, then registers plane i as "<path>:<i>". A file that
// fails anywhere registers nothing; the exception propagates.
void LoadFitsPlanes(const CString& path, CImageStore& store);

// Decodes rows firstRow .. firstRow + rowCount - 1 of the first plane of the FITS file at `path`
// into `band` (made an owned plane of width x rowCount, keeping its id), each row as DecodePlane
// places it. 16-bit files read only those rows from the file; float files are decoded
// whole (their scaling depends on the whole plane) and the rows copied out. Failures as for
// DecodePlane; rows outside the plane -> kCorruptFileMessage.
void DecodePlaneRows(const CString& path, int firstRow, int rowCount, CImagePlane16& band);
