/*
 * Supplies the two steps the base engine's launch leaves to the platform, finding OpenVPN and
 * starting it as administrator, and the factories for the engine.
 */
#include "engine/linux_engine.h"

#include <glib.h>

#include "engine/helper_launch.h"

namespace qel {

std::optional<std::string> LinuxEngine::findOpenVpn() {
    // The first regular file in configured order wins; launch tests only whether one was found.
    for (const auto& path : config().openVpnPaths)
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return path;
    return std::nullopt;
}

Task<RootRun> LinuxEngine::runAsRoot(std::string password, std::string profile, Cancellable stop) {
    // disconnect() cancels stop while this start is still pending, which ends the wait early.
    return launchHelper(config().pkexec, config().helper, std::move(password), std::move(profile), std::move(stop),
                        protectionChoice_);
}

std::unique_ptr<VpnEngine> createEngine(StageCallback onStage, BytesCallback onBytes, LogCallback onLog) {
    return createConfiguredEngine({}, std::move(onStage), std::move(onBytes), std::move(onLog));
}

std::unique_ptr<VpnEngine> createConfiguredEngine(EngineConfig config, StageCallback onStage, BytesCallback onBytes,
                                                  LogCallback onLog) {
    return std::make_unique<LinuxEngine>(std::move(onStage), std::move(onBytes), std::move(onLog), std::move(config));
}

}  // namespace qel
