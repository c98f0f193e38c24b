/*
 * Shows progress on standard error in the one mode that all Progress objects share through g_mode.
 * Only a line drawn on a terminal sets m_bShown, which Clear and the destructor go by to erase it.
 */
#include "progress.h"

#include "printable_text.h"

#include <iostream>

namespace {

Progress::Mode g_mode = Progress::Mode::kLines;
// Carriage return, then erase to the end of the line.
constexpr char kRewind[] = "\r\x1b[K";

} // namespace

void Progress::SetMode(Mode mode) {
    g_mode = mode;
}

Progress::Mode Progress::GetMode() {
    return g_mode;
}

Progress::~Progress() {
    Clear();
}

void Progress::Step(std::size_t i, std::size_t n, const std::string& strWhat,
                    const std::string& strName) {
    if (g_mode == Mode::kQuiet) {
        return;
    }
    const std::string strLine = "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " +
                                strWhat + " " + PrintableText(strName);
    if (g_mode == Mode::kTerminal) {
        std::cerr << kRewind << strLine << std::flush;
        m_bShown = true;
    } else {
        std::cerr << strLine << "\n" << std::flush;
    }
}

void Progress::Clear() {
    // Without this test, lines mode would put escape bytes into a redirected standard error.
    if (m_bShown) {
        std::cerr << kRewind << std::flush;
        m_bShown = false;
    }
}
