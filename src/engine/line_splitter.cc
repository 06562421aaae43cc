#include "engine/line_splitter.h"

namespace qel {

std::vector<std::string> LineSplitter::feed(std::string_view data) {
    std::vector<std::string> lines;
    for (char c : data) {
        if (_afterCr) {
            _afterCr = false;
            if (c == '\n') continue;
        }
        if (c == '\n' || c == '\r') {
            lines.push_back(std::move(_line));
            _line.clear();
            _afterCr = c == '\r';
        } else {
            _line += c;
        }
    }
    return lines;
}

std::vector<std::string> LineSplitter::finish() {
    std::vector<std::string> lines;
    if (!_line.empty()) lines.push_back(std::move(_line));
    _line.clear();
    _afterCr = false;
    return lines;
}

std::vector<std::string> splitLines(std::string_view text) {
    LineSplitter splitter;
    auto lines = splitter.feed(text);
    for (auto& rest : splitter.finish()) lines.push_back(std::move(rest));
    return lines;
}

}  // namespace qel
