#pragma once
// CProgressPrinter: the progress of the update engine on the command line. Each poll reads the
// progress text of every stack that still needs an update ("Aligning frame_003.fts") and adds
// a count of its frames ("3/20") when the text names one of them. On a terminal one line is
// rewritten in place; otherwise every new text gets a line of its own. Every line starts with
// the seconds since the printer was made ("  12.3s Luminance: Stacking frame_004.fts (4/20)"),
// which is how the end-to-end benchmark times the steps. Quiet prints nothing; verbose never
// rewrites in place and ends each step of the command with the time it took.
//
// Threading: the controlling thread, while the engine's workers compute; it only reads node
// state that the nodes guard themselves.
#include <chrono>
#include <map>
#include <ostream>
#include <string>

#include "cli/CliCommands.h"

class IImageNode;

class CProgressPrinter {
public:
    CProgressPrinter(std::ostream& err, bool inPlace, ECliVerbosity verbosity = ECliVerbosity::normal)
        : m_err(err), m_inPlace(inPlace && verbosity == ECliVerbosity::normal), m_verbosity(verbosity),
          m_start(std::chrono::steady_clock::now()), m_stepStart(m_start) {}
    // Prints what changed since the last poll in the tree under `root`.
    void Poll(IImageNode& root);
    // A step of the command itself ("Exporting out.tif"), on a line of its own.
    void Step(const std::string& text);
    // A line of figures, printed only when verbose.
    void Detail(const std::string& text);
    // Ends the line that was being rewritten.
    void Finish();
    // Seconds since the printer was made.
    double Seconds() const;

private:
    void Collect(IImageNode& node, std::string& joined);
    std::string Elapsed() const;
    bool IsQuiet() const { return m_verbosity == ECliVerbosity::quiet; }

    std::ostream& m_err;
    bool m_inPlace;
    ECliVerbosity m_verbosity;
    std::map<const IImageNode*, std::string> m_last;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_stepStart;
    std::string m_step;
    size_t m_lineLength = 0;
};
