#pragma once
// Lines of text as OpenVPN writes them: a line feed, a carriage return and
// line feed, or a lone carriage return each end a line.

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Splits a stream that arrives in pieces; a line waits for its end, and a
// carriage return at the end of one piece still pairs with a line feed at
// the start of the next.
class LineSplitter {
public:
    std::vector<std::string> feed(std::string_view data);
    // The unfinished last line, if there is one (at the end of the stream).
    std::vector<std::string> finish();

private:
    std::string line_;
    bool afterCr_ = false;
};

// All lines of a complete text; text after the last line end is a line too.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace qel
