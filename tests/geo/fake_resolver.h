#pragma once
// A stand-in for the system resolver, installed as GIO's default resolver, so
// that host-name tests never send a DNS query off this machine. Each name is
// scripted to resolve, to fail or to never answer (until cancelled); names
// asked are recorded.

#include <string>
#include <vector>

namespace qel::test {

class FakeResolver {
public:
    // Installs the stand-in; the destructor puts the previous resolver back.
    FakeResolver();
    ~FakeResolver();
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    // The name resolves to these addresses (text form), first one first.
    void resolve(const std::string& name, std::vector<std::string> addresses);
    // The name never answers; only cancelling the lookup ends it.
    void hang(const std::string& name);
    // Every other name fails with "not found".

    // Names asked so far, in order.
    const std::vector<std::string>& asked() const;
};

}  // namespace qel::test
