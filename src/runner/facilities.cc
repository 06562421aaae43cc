/*
 * Runs the registrations one by one; a standard exception from one becomes a printed line and a
 * count, so those after it still run.
 */
#include "facilities.h"

#include <exception>

#include "core/diagnostics.h"

namespace qel {

int registerFacilities(const std::vector<Facility>& facilities) {
    int failed = 0;
    for (const auto& facility : facilities) {
        try {
            facility.registration();
        } catch (const std::exception& e) {
            ++failed;
            printLine(facility.name + ": " + e.what() + "; the application may not work as expected");
        }
    }
    return failed;
}

}  // namespace qel
