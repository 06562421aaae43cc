#pragma once
// OpenVPN as the helper's child, in a session and process group of its own:
// started with a clean environment, /dev/null as input and a pipe as its
// output (which the helper writes to the log), watched through a pidfd,
// and ended on a clock: SIGTERM, a second SIGTERM (OpenVPN then ends at
// once, still running its down step), both to OpenVPN alone, and SIGKILL to
// its whole group.

#include <sys/types.h>

#include <string>
#include <vector>

#include "log_writer.h"
#include "request.h"

namespace qel::vpn_helper {

class OpenVpnProcess {
public:
    // Starts program with args inside dir, its output going to log. Throws
    // HelperFailure when it cannot be started.
    OpenVpnProcess(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                   LogWriter& log);
    // Stops OpenVPN if it still runs.
    ~OpenVpnProcess();
    OpenVpnProcess(const OpenVpnProcess&) = delete;
    OpenVpnProcess& operator=(const OpenVpnProcess&) = delete;

    enum class Outcome { Listening, Ended, Abandoned, TooSlow };
    // Waits until the management socket exists (OpenVPN has read its
    // options and holds), OpenVPN ends, the app goes away or a stop signal
    // comes; at most timeoutMs.
    Outcome waitListening(const std::string& socket, Input& input, int stopFd, int timeoutMs);
    // Waits until OpenVPN ends; stops it first when the app goes away or a
    // stop signal comes.
    void watch(Input& input, int stopFd);
    // Ends OpenVPN's process group, on the clock described above.
    void stop();

private:
    // Whether OpenVPN has ended within timeoutMs, writing its output to the
    // log meanwhile; then ends what is left of its group and reaps it.
    bool ended(int timeoutMs);
    bool exited() const;
    // Moves what OpenVPN wrote to the log; false once nobody writes the pipe.
    bool pumpOutput();
    void reap();

    LogWriter& log_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    int output_ = -1;
    bool reaped_ = false;
};

}  // namespace qel::vpn_helper
