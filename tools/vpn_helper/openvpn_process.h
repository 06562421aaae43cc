#pragma once
// OpenVPN as the helper's child: started with a clean environment and no
// descriptors but /dev/null, watched through a pidfd, and stopped with
// SIGTERM and, a few seconds later, SIGKILL.

#include <sys/types.h>

#include <string>
#include <vector>

#include "request.h"

namespace qel::vpn_helper {

class OpenVpnProcess {
public:
    // Starts program with args inside dir. Throws HelperFailure when it
    // cannot be started.
    OpenVpnProcess(const std::string& program, const std::vector<std::string>& args, const std::string& dir);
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
    void stop();

private:
    bool ended(int timeoutMs);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    bool reaped_ = false;
};

}  // namespace qel::vpn_helper
