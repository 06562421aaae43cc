#pragma once
// OpenVPN's log as the helper writes it from OpenVPN's output: whole lines
// up to kLogLimit bytes, then one line saying so; after that only the last
// kKeptLines lines are kept, and written when OpenVPN has ended, so that
// its last words (why it ended) still reach the app.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace qel::vpn_helper {

inline constexpr std::size_t kLogLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kKeptLines = 64;
// A longer run of bytes without a line feed counts as a line of its own.
inline constexpr std::size_t kMaxLogLine = 16 * 1024;
inline constexpr std::string_view kLogLimitReached = "Log limit reached; later lines left out.";

class LogWriter {
public:
    // Appends to fd, which the caller keeps open.
    explicit LogWriter(int fd) : fd_(fd) {}

    // Output as it comes, in pieces of any size.
    void add(std::string_view bytes);
    // Writes an unfinished last line and the kept lines; once per run.
    void finish();
    // The next run's output follows, within the same limit.
    void resume() { finished_ = false; }

private:
    void line(std::string text);
    void write(std::string_view text);

    int fd_;
    std::size_t written_ = 0;
    bool limited_ = false;
    bool finished_ = false;
    std::string partial_;
    std::deque<std::string> kept_;
};

}  // namespace qel::vpn_helper
