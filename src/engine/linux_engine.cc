#include "engine/linux_engine.h"

#include <glib.h>

#include <cstdlib>

#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "engine/session_files.h"

namespace qel {

namespace {

// Existence checks are single quick file system queries.
bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }
bool isFile(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR); }
bool isDir(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

std::string trim(const std::string& s) {
    auto begin = s.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos) return "";
    auto end = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(begin, end - begin + 1);
}

}  // namespace

std::optional<std::string> LinuxEngine::findOpenVpn() {
    for (const auto& path : config().openVpnPaths)
        if (isFile(path)) return path;
    return std::nullopt;
}

Task<std::string> LinuxEngine::sessionDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && isDir(runtime) ? std::string(runtime) : homeDir() + "/.cache";
    const auto parent = base + "/tavrio";
    co_await makeDirectories(parent);
    co_return makeUniqueDirectory(parent, "session");
}

Task<std::optional<std::string>> LinuxEngine::runAsRoot(std::string command) {
    if (!exists(config().pkexec))
        co_return std::string("The password prompt (pkexec) is missing. Install it with: sudo apt install pkexec");
    std::vector<std::string> argv{config().pkexec, "/bin/sh", "-c", command};
    auto result = co_await runProcess(std::move(argv));
    switch (result.exitStatus) {
        case 0:
            co_return std::nullopt;
        case 126:
            co_return std::string("Administrator password was not given.");
        case 127:
            co_return std::string("The administrator password was not accepted.");
        default: {
            auto err = trim(result.err);
            co_return std::string("Could not start the VPN engine") + (err.empty() ? "" : ": " + err);
        }
    }
}

std::vector<std::string> LinuxEngine::extraOptions() {
    std::string helper;
    if (isDir(config().resolvedDir))
        helper = config().resolvedHelper;
    else if (exists(config().resolvconf))
        helper = config().resolvconfHelper;
    if (helper.empty() || !isFile(helper)) return {};
    return {"--script-security", "2", "--up", helper, "--down", helper, "--down-pre"};
}

std::unique_ptr<VpnEngine> createEngine(StageCallback onStage, BytesCallback onBytes, LogCallback onLog) {
    return createConfiguredEngine({}, std::move(onStage), std::move(onBytes), std::move(onLog));
}

std::unique_ptr<VpnEngine> createConfiguredEngine(EngineConfig config, StageCallback onStage, BytesCallback onBytes,
                                                  LogCallback onLog) {
    return std::make_unique<LinuxEngine>(std::move(onStage), std::move(onBytes), std::move(onLog), std::move(config));
}

}  // namespace qel
