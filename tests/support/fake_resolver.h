#pragma once
// A stand-in for the system resolver, installed as GIO's default resolver
// while the object lives, so that host-name tests never send a DNS query.
// Each name is scripted to resolve or to never answer (until cancelled);
// every other name fails with "not found". Lookups can also be held until
// the test answers them.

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
    // While held, lookups wait for answerPending() (or their cancellation).
    void hold(bool held);
    // Answers every held lookup from the script as it stands now.
    void answerPending();

    // Names asked so far, in order.
    const std::vector<std::string>& asked() const;
    int lookups() const { return int(asked().size()); }
    // Lookups ended by their cancellable.
    int cancellations() const;
};

}  // namespace qel::test
