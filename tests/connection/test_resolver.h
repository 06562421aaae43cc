#pragma once
// A GResolver installed as the process default, so that host lookups can be
// counted, held and answered by the test without any real DNS.

#include <map>
#include <string>

namespace qel::test {

struct ResolverScript {
    // Host to the address it resolves to; hosts not listed fail with "not found".
    std::map<std::string, std::string> answers;
    // Lookups wait for answerPending() instead of being answered at once.
    bool hold = false;
};

// Installs the scripted resolver as GLib's default for the rest of the process.
void installTestResolver();
ResolverScript& resolverScript();
int resolverLookups();
int resolverCancellations();
// Answers every held lookup from the script.
void answerPendingLookups();

}  // namespace qel::test
