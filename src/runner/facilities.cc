#include "facilities.h"

#include <exception>
#include <iostream>

namespace qel {

int registerFacilities(const std::vector<Facility>& facilities) {
    int failed = 0;
    for (const auto& facility : facilities) {
        try {
            facility.registration();
        } catch (const std::exception& e) {
            ++failed;
            std::cout << facility.name << ": " << e.what() << "; the application may not work as expected" << std::endl;
        }
    }
    return failed;
}

}  // namespace qel
