/*
 * Cuts a stream of bytes into lines and writes them to a descriptor, holding lines back once the
 * size limit is reached. add gathers pieces in partial_, line writes or keeps each complete one,
 * and finish has to follow the last piece of a run to write what is still held.
 */
#include "log_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace qel::vpn_helper {

void LogWriter::add(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto lf = bytes.find('\n');
        // With 16000 bytes held and 1000 more without a line feed, 384 fill the line and 616 start
        // the next. A full partial_ is emptied at once, so take is at least 1 and the loop
        // advances.
        const auto take = std::min(lf == std::string_view::npos ? bytes.size() : lf + 1, kMaxLogLine - partial_.size());
        partial_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (partial_.back() == '\n' || partial_.size() == kMaxLogLine) line(std::exchange(partial_, {}));
    }
}

void LogWriter::finish() {
    if (finished_) return;
    finished_ = true;
    if (!partial_.empty()) line(std::exchange(partial_, {}));
    for (const auto& text : kept_) write(text);
    kept_.clear();
}

void LogWriter::line(std::string text) {
    if (text.back() != '\n') text += '\n';
    // limited_ stays set, so a later short line that would still fit cannot get ahead of the kept
    // ones.
    if (!limited_ && written_ + text.size() <= kLogLimit) {
        write(text);
        return;
    }
    if (!limited_) {
        limited_ = true;
        write(std::string(kLogLimitReached) + "\n");
    }
    kept_.push_back(std::move(text));
    if (kept_.size() > kKeptLines) kept_.pop_front();
}

// A full file system loses lines; nothing else can be done about it here.
void LogWriter::write(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(std::size_t(n));
        written_ += std::size_t(n);
    }
}

}  // namespace qel::vpn_helper
