/*
 * Cuts text into lines one character at a time, carrying the unfinished line and a just-seen
 * carriage return between calls.
 */
#include "engine/line_splitter.h"

namespace qel {

std::vector<std::string> LineSplitter::feed(std::string_view data) {
    std::vector<std::string> lines;
    for (char c : data) {
        if (afterCr_) {
            afterCr_ = false;
            // The carriage return already ended the line, so "a\r\nb" gives no empty line in
            // between.
            if (c == '\n') continue;
        }
        if (c == '\n' || c == '\r') {
            lines.push_back(std::move(line_));
            // A moved-from string has no guaranteed content, so it is emptied explicitly.
            line_.clear();
            afterCr_ = c == '\r';
        } else {
            line_ += c;
        }
    }
    return lines;
}

std::vector<std::string> LineSplitter::finish() {
    std::vector<std::string> lines;
    if (!line_.empty()) lines.push_back(std::move(line_));
    line_.clear();
    afterCr_ = false;
    return lines;
}

std::vector<std::string> splitLines(std::string_view text) {
    LineSplitter splitter;
    auto lines = splitter.feed(text);
    for (auto& rest : splitter.finish()) lines.push_back(std::move(rest));
    return lines;
}

}  // namespace qel
