#pragma once
// The demo's accounts, their nodes, orders and trials, and the one-time
// secrets that lead into them (tokens, site sessions, signed-link keys,
// social sign-in codes). Plain data; the HTTP side is in demo_api.cc and
// demo_site.cc.

#include <glib.h>

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel::demo {

// Where a node or a trial location is.
struct Place {
    std::string ip;
    std::string countryCode;
    std::string country;
    std::string city;
};

struct Node {
    int id = 0;
    std::string name;
    std::string status;  // "active", "on-hold", "expired"
    std::string expiry;
    bool trial = false;
    std::string renew;  // site path, "" for none
    std::string ovpn;
    Place place;
};

// What an order buys: a new node at a place, or the renewal of one.
struct Product {
    std::string id;  // "premium-de", "renew-102"
    std::string title;
    std::string total;
};

struct Order {
    int id = 0;
    Product product;
    gint64 madeAtUs = 0;  // monotonic
    std::string date;     // as the site shows it
    bool paid = false;

    const std::string& total() const { return product.total; }
};

struct TrialLocation {
    std::string id;
    std::string name;
    Place place;
};

struct Account {
    std::string user;
    std::string email;
    std::string password;
    std::vector<Node> nodes;
    std::vector<Order> orders;
    bool trialUsed = false;
};

class World {
public:
    // How long an order waits before it counts as paid.
    static constexpr gint64 kPaidAfterUs = 5 * G_USEC_PER_SEC;
    static constexpr int kTrialDays = 3;

    // connectable: the OpenVPN profile of the one node that answers.
    explicit World(std::string connectable);

    const std::string& demoUser() const { return demoUser_; }
    const std::string& demoPassword() const { return demoPassword_; }

    // Sign-in and account creation give a token; nullopt when refused.
    std::optional<std::string> signIn(const std::string& user, const std::string& password);
    // The reason the account cannot be made, or a token.
    struct Created {
        std::string token;
        std::string error;
    };
    Created create(const std::string& user, const std::string& email, const std::string& password);

    // The account a bearer token, site session or code belongs to.
    Account* byToken(const std::string& token);
    Account* bySession(const std::string& session);
    // A one-time key for a signed link, traded once for a site session.
    std::string linkKey(const Account& account);
    std::optional<std::string> sessionForKey(const std::string& key);
    void endSession(const std::string& session);
    // Social sign-in: the provider's code, traded once for a token.
    std::string socialCode();
    std::optional<std::string> tokenForCode(const std::string& code);

    // Orders: made now, paid kPaidAfterUs later (settle applies what the
    // payment bought).
    std::optional<Product> product(const Account& account, const std::string& id) const;
    std::vector<Product> shop() const;
    const Order& order(Account& account, const Product& product);
    void settle(Account& account);
    const Order* orderById(const std::string& id) const;

    const std::vector<TrialLocation>& trialLocations() const { return trialLocations_; }
    // The name of the place, or "" when the location is unknown or the
    // trial was used.
    std::string startTrial(Account& account, const std::string& locationId);

    // The place of any address, for the geolocation services.
    Place placeOf(const std::string& ip) const;

private:
    std::string newSecret();
    // The account a secret of that kind belongs to.
    Account* holder(const std::map<std::string, std::string>& secrets, const std::string& secret);
    std::string tokenFor(const Account& account);
    Node connectableNode(std::string name, const Place& place, int days, bool trial);

    std::string connectable_;
    std::string demoUser_ = "demo";
    std::string demoPassword_ = "tavrio-demo";
    std::list<Account> accounts_;                                      // stable addresses
    std::map<std::string, std::string> tokens_, sessions_, linkKeys_;  // secret -> user
    std::vector<std::string> socialCodes_;
    std::vector<TrialLocation> trialLocations_;
    int nextNodeId_ = 104;
    int nextOrderId_ = 5003;
};

}  // namespace qel::demo
