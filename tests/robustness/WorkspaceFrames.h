#pragma once
// The two small frames that workspace fixtures and the workspace fuzz target name by relative
// path: "a.fts" (monochrome, 6 x 4) and "c.fts" (one-shot colour, 6 x 4, with a capture date).
// Written by the product's FITS writer into the workspace's folder.
#include <vector>

#include "base/Path.h"
#include "fits/FitsWriter.h"

inline void WriteWorkspaceFrames(const CString& folder) {
    std::vector<double> samples;
    for (int i = 0; i < 6 * 4; ++i)
        samples.push_back(double((i * 2731) % 65536 - 32768));
    CFitsWriter(16, 6, 4)
        .AddInteger("BZERO", 32768)
        .SetSamples(samples)
        .WriteFile(AppendPath(folder, "a.fts"));
    CFitsWriter(16, 6, 4)
        .AddInteger("BZERO", 32768)
        .AddString("INSTRUME", "Deep Sky Imager")
        .AddString("DATE-OBS", "2006-05-12T21:33:12")
        .AddReal("EXPTIME", 30.0)
        .SetSamples(samples)
        .WriteFile(AppendPath(folder, "c.fts"));
}
