/*
 * Saves the picture shown for a node as a FITS file of float planes with header cards describing
 * the frames behind it. SaveImageAsFits asks for the channel selection and takes one of two paths:
 * a stack's float planes are borrowed from the image store, while another node's 16-bit planes are
 * converted to float. Both paths collect plane pointers in the order grey, or red, green, blue and
 * then luminance, and meet in WriteChosen, which checks the sizes, lays luminance over the colours
 * where selected and writes the stream. The pointers own nothing, so the borrowed or converted
 * planes must outlive that call. Missing or empty planes and differing sizes end the save with an
 * exception.
 */
#include "stacking/StackFitsExport.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/Exception.h"
#include "base/Format.h"
#include "base/ReplaceFile.h"
#include "export/FitsFloatWriter.h"
#include "fits/FITSImage.h"
#include "image/ImageStore.h"
#include "stacking/Calibration.h"
#include "stacking/ImageStack.h"
#include "workspace/ChannelComposition.h"

#ifndef STARLOOM_VERSION
// Fallback for builds that define no version; the text ends up in the CREATOR card.
#define STARLOOM_VERSION "unknown"
#endif

namespace {

[[noreturn]] void NoImage() {
    ThrowMessage("There is no image to save.");
}

// What the header says about the frames behind a node: every included camera frame, through
// child stacks too.
struct SFrameSummary {
    // Camera frames only: a child stack adds its own included frames, not itself. A stack of 3
    // frames and a child stack of 5 gives 8.
    int64_t frames = 0;
    double exposure = 0.0;
    bool hasDate = false;
    // Meaningful only while hasDate is set.
    SDateTime earliest;
    // Sets, so a name shared by many frames counts once and a size of 1 means the named frames
    // agree.
    std::set<std::string> instruments;
    std::set<std::string> filters;
    // Set as soon as one frame lacks the name, so that a name found on the others is not claimed
    // for all of them.
    bool unnamedFilter = false;
    bool unnamedInstrument = false;
};

// Tuples compare from the first element on, so the fields must run from year down to millisecond
// for "less" to mean "earlier".
auto DateKey(const SDateTime& t) {
    return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

// Accumulates into one summary across the recursion, so the caller passes a fresh one. A node that
// is neither a camera frame nor a stack adds nothing.
void Summarize(IImageNode& node, SFrameSummary& summary) {
    if (CFITSImage* frame = dynamic_cast<CFITSImage*>(&node)) {
        ++summary.frames;
        summary.exposure += frame->GetExposure();
        const SDateTime& date = frame->GetCaptureDate();
        // Frames without a date are passed over; the first dated frame is taken as it is, since
        // there is nothing yet to compare it with.
        if (IsDateSet(date) && (!summary.hasDate || DateKey(date) < DateKey(summary.earliest))) {
            summary.earliest = date;
            summary.hasDate = true;
        }
        if (frame->GetFilterName().IsEmpty())
            summary.unnamedFilter = true;
        else
            summary.filters.insert(frame->GetFilterName().Std());
        CString instrument;
        const CFitsHeader* header = frame->GetFITSHeader();
        if (header && header->GetString(CString("INSTRUME"), instrument) && !instrument.IsEmpty())
            summary.instruments.insert(instrument.Std());
        else
            summary.unnamedInstrument = true;
        return;
    }
    if (CImageStack* stack = dynamic_cast<CImageStack*>(&node)) {
        for (const SStackFrame& frame : stack->GetFrames())
            if (frame.record.include && frame.record.node) Summarize(*frame.record.node, summary);
    }
}

// Removes trailing blanks only; a text of nothing but blanks becomes empty.
std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::vector<std::string> HeaderCards(IImageNode& node, bool processed) {
    SFrameSummary summary;
    Summarize(node, summary);
    std::vector<std::string> cards;
    cards.push_back(FitsIntegerCard("NCOMBINE", summary.frames, "frames stacked"));
    cards.push_back(FitsRealCard("EXPTIME", summary.exposure, "summed exposure of the frames [s]"));
    // Without any dated frame the card is left out. Milliseconds help to pick the earliest frame
    // but are not written.
    if (summary.hasDate) {
        const SDateTime& d = summary.earliest;
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", int(d.year), int(d.month),
                      int(d.day), int(d.hour), int(d.minute), int(d.second));
        cards.push_back(FitsStringCard("DATE-OBS", text, "earliest frame, UTC"));
    }
    // Written only when every frame names the same instrument: two frames with one name and a
    // third with none give no card. FILTER follows the same rule.
    if (summary.instruments.size() == 1 && !summary.unnamedInstrument)
        cards.push_back(FitsStringCard("INSTRUME", Trimmed(*summary.instruments.begin())));
    if (summary.filters.size() == 1 && !summary.unnamedFilter)
        cards.push_back(FitsStringCard("FILTER", Trimmed(*summary.filters.begin())));
    cards.push_back(FitsStringCard("BUNIT", "ADU"));
    cards.push_back(FitsStringCard("CREATOR", std::string("Starloom ") + STARLOOM_VERSION));

    // The processing history exists only for a stack; other nodes end with the CREATOR card.
    if (CImageStack* stack = dynamic_cast<CImageStack*>(&node)) {
        // The masters the frames were last analysed and stacked with.
        const CString calibration = stack->GetCalibrationTag().IsEmpty()
                                        ? CString()
                                        : DescribeCalibrationGroups(FindCalibrationGroups(stack));
        cards.push_back(FitsHistoryCard(calibration.IsEmpty() ? std::string("Calibration: none")
                                                              : "Calibration: " + calibration.Std()));
        const SRejectionSettings rejection = stack->GetRejection();
        char text[96];
        if (rejection.method == rejectionSigma || rejection.method == rejectionWinsorized)
            std::snprintf(text, sizeof text, "Rejection: %s, kappa low %g, high %g",
                          rejection.method == rejectionSigma ? "sigma clipping" : "winsorized sigma clipping",
                          double(rejection.kappaLow), double(rejection.kappaHigh));
        else if (rejection.method == rejectionMedian)
            std::snprintf(text, sizeof text, "Rejection: median of the frames");
        else
            std::snprintf(text, sizeof text, "Rejection: none, exposure-weighted mean");
        cards.push_back(FitsHistoryCard(text));
        cards.push_back(FitsHistoryCard(stack->GetPropertyBool("useDrizzle")
                                            ? "Drizzle: on, canvas at twice the frames' resolution"
                                            : "Drizzle: off"));
        cards.push_back(FitsHistoryCard(stack->GetPropertyBool("useSynthFlatField")
                                            ? "Gradient removal: synthetic flat field"
                                            : "Gradient removal: off"));
        cards.push_back(FitsHistoryCard(processed ? "Planes: processed (HDR brighten, RL sharpen as set)"
                                                  : "Planes: linear stack, before HDR and RL"));
    }
    return cards;
}

// Float planes of one size, owned or borrowed from the image store.
class CLinearPlanes {
public:
    // Room for every channel of a picture, so that borrowed planes never move.
    CLinearPlanes() { m_borrowed.reserve(4); }
    // Gives the planes back also when an exception passes through the save.
    ~CLinearPlanes() {
        for (CImagePlaneFloat& plane : m_borrowed)
            GetImageStore().UnlockPlane(plane);
    }
    // Borrows a float plane of the store (true), or nothing when it is missing.
    bool Borrow(const CString& id) {
        // Growing past the reserved room would move the planes and leave the callers' pointers
        // dangling, so a further plane is refused. Four is enough for red, green, blue and
        // luminance.
        if (m_borrowed.size() == m_borrowed.capacity()) return false;
        m_borrowed.emplace_back();
        if (GetImageStore().LockPlane(id, m_borrowed.back())) return true;
        // The slot was added for LockPlane to fill; it must go again on failure, because the
        // destructor unlocks every entry in the list.
        m_borrowed.pop_back();
        return false;
    }
    // The index is not checked, and the reference is good only while this object lives.
    const CImagePlaneFloat& Borrowed(size_t index) const { return m_borrowed[index]; }
    size_t BorrowedCount() const { return m_borrowed.size(); }

private:
    std::vector<CImagePlaneFloat> m_borrowed;
};

void RequireSameSize(const std::vector<const CImagePlaneFloat*>& planes) {
    for (const CImagePlaneFloat* plane : planes) {
        // Tested before the sizes, so an empty plane is reported as a missing image and not as a
        // size mismatch.
        if (plane->IsEmpty()) NoImage();
        if (plane->width != planes[0]->width || plane->height != planes[0]->height)
            ThrowMessage("The channels of this image differ in size.");
    }
}

// Luminance laid over the colours as the TIFF export does it, in floats: each colour times
// luminance over the colours' mean (0 where that mean is 0).
std::vector<float> ComposeLrgb(const CImagePlaneFloat& l, const CImagePlaneFloat& c,
                               const CImagePlaneFloat& r, const CImagePlaneFloat& g,
                               const CImagePlaneFloat& b) {
    // Sized by the colour plane alone; the other planes are read at the same indices, which relies
    // on RequireSameSize having passed.
    std::vector<float> out(size_t(c.GetPixelCount()));
    for (size_t i = 0; i < out.size(); ++i) {
        // The mean comes from the untouched colours, so the three calls, one per colour, use the
        // same factor at a pixel and the colour ratios are kept.
        const float mean = (r.pixels[i] + g.pixels[i] + b.pixels[i]) / 3.0f;
        const float x = mean == 0.0f ? 0.0f : l.pixels[i] / mean;
        // With colours 0.2, 0.4, 0.6 the mean is 0.4; luminance 0.8 gives the factor 2 and the
        // results 0.4, 0.8, 1.2, whose mean is the luminance again. Nothing is clamped, so a
        // result can exceed 1.
        out[i] = c.pixels[i] * x;
    }
    return out;
}

// Writes the planes of a selection (grey; red, green, blue; or those and the luminance last).
void WriteChosen(const std::vector<const CImagePlaneFloat*>& chosen, const SChannelSelection& selection,
                 float unitScale, std::vector<std::string> cards, const CString& path) {
    RequireSameSize(chosen);
    SFitsPicture picture;
    picture.width = chosen[0]->width;
    picture.height = chosen[0]->height;
    // Goes with the planes' range: kWordScale for a stack's planes, 1 for planes copied from
    // 16-bit words.
    picture.unitScale = unitScale;
    picture.cards = std::move(cards);
    // Owns the composed colours that picture.planes points into, so it has to live until the file
    // is written.
    std::vector<std::vector<float>> composed;
    if (selection.kind == compositionLRGB) {
        // Relies on the selection's order: chosen[0] to chosen[2] are red, green and blue,
        // chosen[3] is luminance. Luminance itself is not written as a plane.
        for (int c = 0; c < 3; ++c)
            composed.push_back(
                ComposeLrgb(*chosen[3], *chosen[size_t(c)], *chosen[0], *chosen[1], *chosen[2]));
        for (const std::vector<float>& plane : composed)
            picture.planes.push_back(plane.data());
    } else {
        for (const CImagePlaneFloat* plane : chosen)
            picture.planes.push_back(plane->pixels);
    }
    CReplaceFileStream stream(path);
    WriteFloatFits(picture, stream);
    // Reached only after the whole picture was written; an exception from the writer skips it.
    stream.Commit();
}

void SaveStackFits(CImageStack& stack, const SChannelSelection& selection, const CString& path,
                   bool processed) {
    bool anyProcess = false;
    // Called for what it puts into anyProcess; the returned state is not used.
    stack.GetProcessChain().IsUpToDate(0, anyProcess);
    // The processed planes are chosen only when they are asked for and anyProcess is set;
    // otherwise the linear stack is saved.
    const char* suffix = processed && anyProcess ? "%s-Processed" : "%s-Stacked";
    const TArray<SStackChannel> channels = stack.GetChannels();
    // Declared here so that the planes stay borrowed until WriteChosen returns; "chosen" points
    // into it.
    CLinearPlanes planes;
    std::vector<const CImagePlaneFloat*> chosen;
    // Adds one channel by its index. An index outside the channel list or a plane the store cannot
    // supply ends the save before the output stream is opened.
    auto take = [&](int index) {
        if (index < 0 || index >= channels.GetSize()) NoImage();
        if (!planes.Borrow(FormatString(suffix, channels[index].name))) NoImage();
        chosen.push_back(&planes.Borrowed(planes.BorrowedCount() - 1));
    };
    if (selection.kind == compositionGrey) {
        take(selection.grey);
    } else {
        take(selection.red);
        take(selection.green);
        take(selection.blue);
        // Luminance must be taken last, since WriteChosen expects it at index 3.
        if (selection.kind == compositionLRGB) take(selection.luminance);
    }
    WriteChosen(chosen, selection, kWordScale, HeaderCards(stack, processed), path);
}

void SaveNodeFits(IImageNode& node, const SChannelSelection& selection, const CString& path) {
    // Has to stay alive while "words" is in use, as those pointers refer to its planes.
    CChannelPlanes borrowed(node, selection);
    std::vector<CImagePlane16*> words;
    if (selection.kind == compositionGrey) {
        words = {&borrowed.Grey()};
    } else {
        words = {&borrowed.Red(), &borrowed.Green(), &borrowed.Blue()};
        if (selection.kind == compositionLRGB) words.push_back(&borrowed.Luminance());
    }
    // Sized once in advance, so the addresses put into "chosen" stay valid.
    std::vector<CImagePlaneFloat> floats(words.size());
    std::vector<const CImagePlaneFloat*> chosen;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i]->IsEmpty()) NoImage();
        floats[i].Allocate(CString(), words[i]->width, words[i]->height);
        // A float holds every 16-bit value exactly, so the conversion loses nothing.
        for (int64_t p = 0; p < floats[i].GetPixelCount(); ++p)
            floats[i].pixels[p] = float(words[i]->pixels[p]);
        chosen.push_back(&floats[i]);
    }
    WriteChosen(chosen, selection, 1.0f, HeaderCards(node, false), path);
}

} // namespace

void SaveImageAsFits(IImageNode& node, const CString& path, bool processed) {
    const SChannelSelection selection = SelectChannels(node);
    // With nothing to select the call returns quietly, without a file or an exception; later
    // failures throw.
    if (selection.kind == compositionNone) return;
    if (CImageStack* stack = dynamic_cast<CImageStack*>(&node))
        SaveStackFits(*stack, selection, path, processed);
    else
        SaveNodeFits(node, selection, path);
}
