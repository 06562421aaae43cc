#pragma once
// A private world for code that talks to the service: the Api pointed at a
// FakeService (QEL_SERVICE_URL) and the token store in file mode inside a
// temporary XDG_DATA_HOME, chosen by a "dbus-send" first on PATH that exits 1.
// Parallel tests so never share a token (the keyring daemon of scripts/test
// is shared by every test process).
//
//   test::FakeService service;
//   test::ServiceEnv env(service);
//   env.signIn("tok");                 // Api::token() now gives "tok"
//   service.on("GET", "/wp-json/qel/v1/profiles", test::Reply::json(200, "[]"));
//
// The environment is restored when the object goes.

#include <optional>
#include <string>

#include "fake_service.h"

namespace qel::test {

class ServiceEnv {
public:
    // Only the token store; the service URL stays as it is.
    ServiceEnv();
    explicit ServiceEnv(const FakeService& service);
    ~ServiceEnv();
    ServiceEnv(const ServiceEnv&) = delete;
    ServiceEnv& operator=(const ServiceEnv&) = delete;

    // Points the Api at another service.
    void use(const FakeService& service);
    void useUrl(const std::string& baseUrl);

    // Stores / reads the token through the store (runs the main loop).
    void signIn(const std::string& token);
    std::optional<std::string> storedToken();

    std::string dataHome() const { return dir_ + "/data"; }
    // dataHome() + "/tavrio/secure.json"
    std::string secureFile() const;
    // A directory first on PATH, for stand-in programs.
    std::string binDir() const { return dir_ + "/bin"; }
    // Writes an executable shell script called name into binDir().
    void writeProgram(const std::string& name, const std::string& script) const;
    // The decided keyring/file mode is forgotten: the next store operation
    // probes again (as after a restart of the program).
    void restartStore();

private:
    std::string dir_;
    std::optional<std::string> oldPath_, oldDataHome_, oldServiceUrl_;
};

}  // namespace qel::test
