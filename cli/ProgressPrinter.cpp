/*
 * Prints how far the stacks have got, either by rewriting one terminal line or by adding a line
 * for each change. Poll has Collect walk the tree and join the texts of the stacks that need an
 * update; Collect itself prints the changed ones when not in place. Step and Detail call Finish
 * first, so their text never lands on a line still being rewritten.
 */
#include "cli/ProgressPrinter.h"

#include <cstdio>

#include "workspace/ImageNode.h"

namespace {

// " (k/n)" when the text ends with the name of the stack's k-th child.
std::string FrameCount(IImageNode& stack, const std::string& text) {
    // Everything after the first space must equal a child's name, so names with spaces work. Among
    // equal names the first child counts.
    const size_t space = text.find(' ');
    if (space == std::string::npos) return {};
    const std::string name = text.substr(space + 1);
    const int count = stack.GetChildCount();
    for (int i = 0; i < count; ++i)
        if (stack.GetChild(i)->GetName().Std() == name)
            return " (" + std::to_string(i + 1) + "/" + std::to_string(count) + ")";
    return {};
}

} // namespace

double CProgressPrinter::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

std::string CProgressPrinter::Elapsed() const {
    char text[32];
    std::snprintf(text, sizeof text, "%7.1fs ", Seconds());
    return text;
}

void CProgressPrinter::Collect(IImageNode& node, std::string& joined) {
    if (node.GetNodeType() == typeStack && node.NeedsUpdate()) {
        const std::string text = node.GetUpdateStatusText().Std();
        const std::string line = node.GetName().Std() + ": " + text + FrameCount(node, text);
        // A stack seen for the first time gets an empty entry here, which differs from any line,
        // so its first text is printed.
        std::string& last = m_last[&node];
        if (line != last) {
            last = line;
            if (!m_inPlace) m_err << Elapsed() << line << '\n';
        }
        if (!joined.empty()) joined += " | ";
        joined += line;
    }
    const int count = node.GetChildCount();
    for (int i = 0; i < count; ++i)
        Collect(*node.GetChild(i), joined);
}

void CProgressPrinter::Poll(IImageNode& root) {
    if (IsQuiet()) return;
    std::string joined;
    Collect(root, joined);
    if (m_inPlace && !joined.empty()) {
        const size_t length = joined.size();
        // Blanks out the rest of a longer previous line: 22 characters after 30 get 8 spaces.
        if (length < m_lineLength) joined.append(m_lineLength - length, ' ');
        m_err << '\r' << Elapsed() << joined;
        m_lineLength = length;
    }
    m_err.flush();
}

void CProgressPrinter::Step(const std::string& text) {
    if (IsQuiet()) return;
    Finish();
    const auto now = std::chrono::steady_clock::now();
    // A step's time is printed when the next one starts.
    if (m_verbosity == ECliVerbosity::verbose && !m_step.empty()) {
        char took[64];
        std::snprintf(took, sizeof took, " took %.2f s",
                      std::chrono::duration<double>(now - m_stepStart).count());
        m_err << Elapsed() << m_step << took << '\n';
    }
    m_step = text;
    m_stepStart = now;
    m_err << Elapsed() << text << '\n';
    m_err.flush();
}

void CProgressPrinter::Detail(const std::string& text) {
    if (m_verbosity != ECliVerbosity::verbose) return;
    Finish();
    m_err << Elapsed() << "  " << text << '\n';
    m_err.flush();
}

void CProgressPrinter::Finish() {
    if (m_inPlace && m_lineLength > 0) m_err << '\n';
    // Zero keeps a second call from adding an empty line.
    m_lineLength = 0;
    m_err.flush();
}
