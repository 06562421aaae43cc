#pragma once
// The whole service on 127.0.0.1 for the app to run against without the
// internet: the REST API, the web site, social sign-in, a card payment
// provider that is paid a few seconds after an order is made, the IP echo,
// the five geolocation services and the flag images, and one real OpenVPN
// node ("dev null") behind the demo account's connectable profile.
//
//   qel::demo::DemoService demo;             // starts everything
//   for (auto& [name, value] : demo.environment()) setenv(name, value);
//   ... the app signs in as demo.world().demoUser() ...

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "demo_site.h"
#include "demo_world.h"
#include "support/fake_service.h"
#include "support/openvpn_node.h"

namespace qel::demo {

class DemoService {
public:
    struct Options {
        // When set, the connectable profile is this OpenVPN text and no node
        // is started (a node that runs elsewhere, such as in a namespace).
        std::string nodeProfile;
        // While a file is at this path, the web site answers 503 ("": never).
        std::string siteDownWhile;
    };

    explicit DemoService(Options options);
    DemoService(const DemoService&) = delete;
    DemoService& operator=(const DemoService&) = delete;

    // The QEL_* variables that point the app here, in a fixed order.
    std::vector<std::pair<std::string, std::string>> environment() const;
    const World& world() const { return world_; }
    // Stops the OpenVPN node (the destructor does it too).
    void stopNode();

private:
    void routeApi();
    void routeSocial();
    void routeOutside();
    test::Reply answerOther(const test::RecordedRequest& request);
    test::Reply geolocation(const std::string& service, const std::string& ip) const;
    test::Reply flag(const std::string& file) const;
    Account* bearer(const test::RecordedRequest& request);

    std::unique_ptr<test::OpenVpnNode> node_;
    test::FakeService service_;  // API, site, IP echo, geolocation, flags
    test::FakeService outside_;  // https: card payments, social providers
    World world_;
    Site site_;
};

}  // namespace qel::demo
