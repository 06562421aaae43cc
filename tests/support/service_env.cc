/*
 * Gives a test its own data directory, program directory and service address by way of environment
 * variables. The constructor saves the old values before it changes them, and the destructor puts
 * them back before it reloads Settings and resets SecureStore's mode. signIn() and storedToken()
 * go through the program's own SecureStore, under the key "token".
 */
#include "service_env.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/settings.h"
#include "loop.h"
#include "service/secure_store.h"

namespace qel::test {

namespace {

// Keeps unset apart from empty, so that restoreEnv() can remove a variable that was not there
// before.
std::optional<std::string> getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value)
        g_setenv(name, value->c_str(), TRUE);
    else
        g_unsetenv(name);
}

}  // namespace

ServiceEnv::ServiceEnv()
    : oldPath_(getEnv("PATH")), oldDataHome_(getEnv("XDG_DATA_HOME")), oldServiceUrl_(getEnv("QEL_SERVICE_URL")) {
    // A writable array, because g_mkdtemp() replaces the X characters in place.
    char tmpl[] = "/tmp/qel-service-env-XXXXXX";
    if (!g_mkdtemp(tmpl)) throw std::runtime_error("cannot make a temporary directory");
    dir_ = tmpl;
    g_mkdir_with_parents(binDir().c_str(), 0700);
    g_mkdir_with_parents(dataHome().c_str(), 0700);
    writeProgram("dbus-send", "exit 1");
    g_setenv("PATH", (binDir() + ":" + oldPath_.value_or("/usr/bin:/bin")).c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", dataHome().c_str(), TRUE);
    restartStore();
}

// Once the delegated constructor has finished, the destructor runs even if use() throws, so the
// environment is still restored.
ServiceEnv::ServiceEnv(const FakeService& service) : ServiceEnv() { use(service); }

ServiceEnv::~ServiceEnv() {
    restoreEnv("PATH", oldPath_);
    restoreEnv("XDG_DATA_HOME", oldDataHome_);
    restoreEnv("QEL_SERVICE_URL", oldServiceUrl_);
    Settings::reload();
    SecureStore::forgetModeForTests();
    std::string rm = "rm -rf '" + dir_ + "'";
    if (std::system(rm.c_str()) != 0) g_warning("could not remove %s", dir_.c_str());
}

void ServiceEnv::use(const FakeService& service) { useUrl(service.baseUrl()); }

void ServiceEnv::useUrl(const std::string& baseUrl) {
    g_setenv("QEL_SERVICE_URL", baseUrl.c_str(), TRUE);
    Settings::reload();
}

void ServiceEnv::signIn(const std::string& token) { runTask(SecureStore::instance().write("token", token)); }

std::optional<std::string> ServiceEnv::storedToken() { return runTask(SecureStore::instance().read("token")); }

std::string ServiceEnv::secureFile() const { return dataHome() + "/tavrio/secure.json"; }

void ServiceEnv::writeProgram(const std::string& name, const std::string& script) const {
    std::string path = binDir() + "/" + name;
    {
        // The inner block closes the file before anyone runs it: Linux refuses to execute a file
        // that is open for writing.
        std::ofstream out(path, std::ios::trunc);
        out << "#!/bin/sh\n" << script << "\n";
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    g_chmod(path.c_str(), 0755);
}

void ServiceEnv::restartStore() { SecureStore::forgetModeForTests(); }

}  // namespace qel::test
