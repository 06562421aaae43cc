#pragma once
// How the helper's own steps end early.

#include <stdexcept>

namespace qel::vpn_helper {

// A failure the engine shows: one line on standard error, then kFailureExit.
class HelperFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The app went away (its end of standard input closed) or the helper was
// asked to stop: nobody is left to tell, so the helper only tidies up.
struct Abandoned {};

}  // namespace qel::vpn_helper
