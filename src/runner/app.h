#pragma once
// The composition root of the program: the one place that puts the parts
// together. It builds the AppContext (the connection controller and the
// tray's state) that the screens find from the root view and the desktop
// services are given; the service client, the token store and the
// geolocation lookup are class-level; the screens get the facilities they
// reach through registrations.

#include <memory>
#include <string>
#include <vector>

namespace qel {

class App {
public:
    App() = delete;

    // The process: refuses a service address that cannot carry the token
    // (status 2), then runs the desktop application until it quits.
    static int main(int argc, char** argv);
};

}  // namespace qel
