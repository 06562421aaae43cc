// OpenVPN's log as the administrator helper writes it: capped, with the
// last lines kept for the end. And how the helper ends OpenVPN's process
// group: the stop signals go to OpenVPN, whose down step (started in its
// group while it ends) runs to its end; only the final SIGKILL takes the
// whole group.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

struct LogFile {
    int fd = memfd_create("log", MFD_CLOEXEC);
    ~LogFile() { close(fd); }
};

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

TEST(HelperLog, LinesPassAsTheyComeInPiecesOfAnySize) {
    LogFile file;
    LogWriter log(file.fd);
    log.add("first li");
    log.add("ne\nsecond line\nthi");
    EXPECT_EQ(contents(file.fd), "first line\nsecond line\n");
    log.add("rd");
    log.finish();
    EXPECT_EQ(contents(file.fd), "first line\nsecond line\nthird\n");
}

TEST(HelperLog, AFloodStopsAtTheLimitAndTheLastLinesFollowAtTheEnd) {
    LogFile file;
    LogWriter log(file.fd);
    const std::string filler(99, 'x');
    std::size_t lines = 0;
    for (; lines * 100 < 2 * kLogLimit; ++lines) log.add(filler + "\n");
    for (int i = 0; i < 100; ++i) log.add("last " + std::to_string(i) + "\n");
    const auto capped = contents(file.fd);
    EXPECT_LE(capped.size(), kLogLimit + kLogLimitReached.size() + 1);
    EXPECT_TRUE(capped.ends_with(filler + "\n" + std::string(kLogLimitReached) + "\n"));

    log.finish();
    const auto ended = contents(file.fd);
    std::string kept;
    for (int i = 100 - int(kKeptLines); i < 100; ++i) kept += "last " + std::to_string(i) + "\n";
    EXPECT_EQ(ended.substr(capped.size()), kept);
    EXPECT_EQ(ended.find(kLogLimitReached), capped.size() - kLogLimitReached.size() - 1) << "said more than once";
}

TEST(HelperLog, OutputWithoutLineFeedsIsCutIntoLinesAndCannotFillMemory) {
    LogFile file;
    LogWriter log(file.fd);
    const std::string piece(kMaxLogLine, 'y');
    log.add(piece + piece + "tail");
    EXPECT_EQ(contents(file.fd), piece + "\n" + piece + "\n");
    log.finish();
    EXPECT_EQ(contents(file.fd), piece + "\n" + piece + "\ntail\n");
}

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
