// How the administrator helper ends OpenVPN's process group: the stop
// signals go to OpenVPN, whose down step (started in its group while it
// ends) runs to its end; only the final SIGKILL takes the whole group.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "scripted_platform_engine.h"
#include "support/child_process.h"
#include "vpn_helper/log_writer.h"
#include "vpn_helper/openvpn_process.h"

using namespace qel::vpn_helper;

namespace {

std::string contents(int fd) {
    std::string text(std::size_t(lseek(fd, 0, SEEK_END)), '\0');
    if (pread(fd, text.data(), text.size(), 0) != ssize_t(text.size())) return "";
    return text;
}

// OpenVPN's end as it runs it: the first SIGTERM starts the exit
// notification's wait, then the down step runs in the group while the
// helper's second SIGTERM is due (1 s after the first).
constexpr const char* kEndingOpenVpn = R"(#!/bin/sh
stopping=
trap 'stopping=1' TERM
touch started
while [ -z "$stopping" ]; do sleep 0.02; done
sleep 0.5
sh -c 'sleep 1; echo down step done'
echo process exiting
)";

}  // namespace

TEST(HelperStop, TheDownStepRunningAtTheSecondSigtermEnds) {
    qel::test::ScratchDir dir;
    const auto program = dir.path + "/openvpn";
    qel::test::writeText(program, kEndingOpenVpn);
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    const int file = memfd_create("log", MFD_CLOEXEC);
    {
        LogWriter log(file);
        OpenVpnProcess openvpn(program, {}, dir.path, log);
        // Its trap is set once the file is there.
        for (int i = 0; i < 500 && access((dir.path + "/started").c_str(), F_OK) != 0; ++i) usleep(10'000);
        openvpn.stop();
        log.finish();
    }
    const auto text = contents(file);
    EXPECT_NE(text.find("down step done\nprocess exiting\n"), std::string::npos) << text;
    close(file);
}
