#pragma once
// The desktop facilities that the application's code reaches through a
// registration made at start. Each one registers on its own: a failure only
// prints a line naming the facility and the error on standard output, and
// the start goes on.

#include <functional>
#include <string>
#include <vector>

namespace qel {

struct Facility {
    std::string name;
    // Registers the facility; throws when it cannot.
    std::function<void()> registration;
};

// Registers the facilities in order; gives how many failed.
int registerFacilities(const std::vector<Facility>& facilities);

}  // namespace qel
