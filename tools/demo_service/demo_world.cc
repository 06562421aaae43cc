/*
 * Keeps the demo's whole state in memory: a list of accounts holding their own nodes and orders,
 * and maps that lead from random secrets to user names. The constructor puts the demo account
 * first in the list, and the social sign-in relies on it staying there. A sign-in or a one-time
 * key yields a secret, holder turns that secret back into an Account pointer, and the shop and
 * trial methods work on that account. A purchase goes from product to order to settle; no timer
 * runs here, so a paid order changes nodes only when settle is called.
 */
#include "demo_world.h"

#include <algorithm>

#include "core/gobject_ptr.h"

namespace qel::demo {

namespace {

// A date days away from today, as the site writes dates.
std::string dateFromToday(int days) {
    // Both ends use local time, so the date changes at local midnight. Negative days give a past
    // date.
    GPtr<GDateTime, g_date_time_unref> now(g_date_time_new_now_local());
    GPtr<GDateTime, g_date_time_unref> then(g_date_time_add_days(now.get(), days));
    GCharPtr text(g_date_time_format(then.get(), "%Y-%m-%d"));
    return text.get();
}

std::string trimmed(const std::string& text) {
    // For "  bob " begin is 2 and the last kept character is at 4, so substr takes 4 - 2 + 1 = 3
    // characters. Text of blanks alone must return early, since substr would throw on npos.
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The loopback address makes placeOf report Frankfurt for a node reached on this machine.
const Place frankfurt{"127.0.0.1", "DE", "Germany", "Frankfurt"};
// Documentation addresses: nodes that are not running anywhere.
const Place london{"198.51.100.20", "GB", "United Kingdom", "London"};
const Place singapore{"198.51.100.30", "SG", "Singapore", "Singapore"};
// The fallback of placeOf, which fills in the address it was asked about; it is not among the
// places searched.
const Place paris{"", "FR", "France", "Paris"};

// The profile of a node that is not running: it is never connected (the
// site shows it as not active), but reads like one.
std::string stoppedNodeProfile(const std::string& ip) {
    return "client\ndev tun\nproto udp\nremote " + ip + " 1194\nnobind\nremote-cert-tls server\nverb 3\n";
}

}  // namespace

World::World(std::string connectable) : connectable_(std::move(connectable)) {
    trialLocations_ = {
        {"de-fra", "Frankfurt", frankfurt}, {"gb-lon", "London", london}, {"sg-sin", "Singapore", singapore}};

    // The last field marks the trial as used, which matches the expired trial below and makes
    // startTrial refuse this account.
    Account demo{demoUser_, "demo@tavrio.example", demoPassword_, {}, {}, true};
    demo.nodes.push_back(connectableNode("Demo node · Frankfurt", frankfurt, 30, false));
    // connectableNode has already taken 104 from nextNodeId_, so the first node added later gets
    // 105. The fixed ids 101 to 103 stay below the counter and cannot collide with it.
    demo.nodes.back().id = 101;
    // The renew path is what makes product offer "renew-102" for this node. The trial node after
    // it has none, so it cannot be renewed.
    demo.nodes.push_back(Node{102, "Premium node · London", "on-hold", dateFromToday(-2), false, "/renew/102/",
                              stoppedNodeProfile(london.ip), london});
    demo.nodes.push_back(Node{103, "Free trial · Singapore", "expired", dateFromToday(-20), true, "",
                              stoppedNodeProfile(singapore.ip), singapore});
    // The order that bought the demo node, long paid.
    demo.orders.push_back(
        Order{5001, {"premium-de", "Premium node · Frankfurt", "€9.00"}, 0, dateFromToday(-30), true});
    // Ordered 23 days ago with a trial of 3 days, which gives the expiry of 20 days ago on node
    // 103. A madeAtUs of 0 has no effect here, because settle skips orders already paid.
    demo.orders.push_back(Order{5002, {"trial-sg", "Free trial · Singapore", "€0.00"}, 0, dateFromToday(-23), true});
    accounts_.push_back(std::move(demo));
}

Node World::connectableNode(std::string name, const Place& place, int days, bool trial) {
    return Node{nextNodeId_++, std::move(name), "active", dateFromToday(days), trial, "", connectable_, place};
}

// A random UUID has 36 characters, 4 of them hyphens, so a secret is 32 hexadecimal digits that
// fit in a URL or header without escaping.
std::string World::newSecret() {
    GCharPtr uuid(g_uuid_string_random());
    std::string secret = uuid.get();
    secret.erase(std::remove(secret.begin(), secret.end(), '-'), secret.end());
    return secret;
}

// Adds a token beside the account's earlier ones, so several sign-ins can be open at once.
std::string World::tokenFor(const Account& account) {
    auto token = newSecret();
    tokens_[token] = account.user;
    return token;
}

std::optional<std::string> World::signIn(const std::string& user, const std::string& password) {
    for (auto& account : accounts_)
        if (account.user == user && account.password == password) return tokenFor(account);
    return std::nullopt;
}

// The first check that fails decides the error, and nothing is stored before all have passed.
// Exactly one of the two returned strings is non-empty. The name and address are stored trimmed,
// the password as given.
World::Created World::create(const std::string& user, const std::string& email, const std::string& password) {
    const std::string name = trimmed(user);
    if (name.empty()) return {"", "Please enter a user name."};
    for (auto& account : accounts_)
        if (account.user == name) return {"", "An account with that user name already exists."};
    const std::string mail = trimmed(email);
    // The search for '@' comes first so that front and back are not called on an empty string. It
    // also refuses "@" alone and addresses with nothing before or after the sign.
    if (mail.find('@') == std::string::npos || mail.front() == '@' || mail.back() == '@')
        return {"", "Please enter a valid e-mail address."};
    if (password.size() < 6) return {"", "The password needs at least 6 characters."};
    accounts_.push_back(Account{name, mail, password, {}, {}, false});
    return {tokenFor(accounts_.back()), ""};
}

// Looks up in two steps, secret to user name and name to account, and gives nullptr if either
// fails. The pointer stays valid while accounts are added, because accounts_ is a list.
Account* World::holder(const std::map<std::string, std::string>& secrets, const std::string& secret) {
    auto it = secrets.find(secret);
    if (it == secrets.end()) return nullptr;
    for (auto& account : accounts_)
        if (account.user == it->second) return &account;
    return nullptr;
}

Account* World::byToken(const std::string& token) { return holder(tokens_, token); }
Account* World::bySession(const std::string& session) { return holder(sessions_, session); }

std::string World::linkKey(const Account& account) {
    auto key = newSecret();
    linkKeys_[key] = account.user;
    return key;
}

std::optional<std::string> World::sessionForKey(const std::string& key) {
    auto it = linkKeys_.find(key);
    if (it == linkKeys_.end()) return std::nullopt;
    auto session = newSecret();
    // The user name is copied before the key is erased, since erasing invalidates the iterator.
    // Once erased, the same key gives nullopt.
    sessions_[session] = it->second;
    linkKeys_.erase(it);
    return session;
}

void World::endSession(const std::string& session) { sessions_.erase(session); }

std::string World::socialCode() {
    socialCodes_.push_back(newSecret());
    return socialCodes_.back();
}

// The code is removed before the token is made, so a second try with it fails. The front account
// is the demo one: the constructor adds it first and create only appends.
std::optional<std::string> World::tokenForCode(const std::string& code) {
    auto it = std::find(socialCodes_.begin(), socialCodes_.end(), code);
    if (code.empty() || it == socialCodes_.end()) return std::nullopt;
    socialCodes_.erase(it);
    // Every provider of the demo knows the demo account's owner.
    return tokenFor(accounts_.front());
}

// settle matches these ids by their text, so a product added here also needs a branch there, or
// paying for it brings no node.
std::vector<Product> World::shop() const {
    return {{"premium-de", "Premium node · Frankfurt", "€9.00"}, {"premium-gb", "Premium node · London", "€9.00"}};
}

// Looks in the shop first, then among this account's own nodes: "renew-102" is found only for an
// account that has node 102 with a renew path.
std::optional<Product> World::product(const Account& account, const std::string& id) const {
    for (auto& p : shop())
        if (p.id == id) return p;
    for (auto& node : account.nodes)
        if (id == "renew-" + std::to_string(node.id) && !node.renew.empty())
            return Product{id, "Renewal · " + node.name, "€9.00"};
    return std::nullopt;
}

// The reference points into the account's vector of orders, so it holds only until the next order
// is added to that account.
const Order& World::order(Account& account, const Product& product) {
    account.orders.push_back(Order{nextOrderId_++, product, g_get_monotonic_time(), dateFromToday(0), false});
    return account.orders.back();
}

void World::settle(Account& account) {
    const gint64 now = g_get_monotonic_time();
    for (auto& order : account.orders) {
        // The monotonic clock keeps the wait independent of changes to the system time. An order
        // made at 10 s is skipped at 14.9 s and paid at 15 s; the paid flag then stops a later
        // call from applying it again.
        if (order.paid || now - order.madeAtUs < kPaidAfterUs) continue;
        order.paid = true;
        const auto& id = order.product.id;
        if (id == "premium-de")
            account.nodes.push_back(connectableNode("Premium node · Frankfurt", frankfurt, 30, false));
        if (id == "premium-gb") account.nodes.push_back(connectableNode("Premium node · London", london, 30, false));
        // A renewal names its node by id, so "renew-102" changes node 102 in place and keeps its
        // id, name and place. The premium ids match no node here.
        for (auto& node : account.nodes) {
            if (id != "renew-" + std::to_string(node.id)) continue;
            // Renewed: the same node runs again, now the one that answers.
            node.status = "active";
            node.expiry = dateFromToday(30);
            node.ovpn = connectable_;
        }
    }
}

std::string World::startTrial(Account& account, const std::string& locationId) {
    if (account.trialUsed) return "";
    for (auto& location : trialLocations_) {
        if (location.id != locationId) continue;
        // Set only once the location is found, so an unknown id does not use up the trial.
        account.trialUsed = true;
        account.nodes.push_back(connectableNode("Free trial · " + location.name, location.place, kTrialDays, true));
        return location.name + ", " + location.place.country;
    }
    return "";
}

// Compares ids as text, so input that is not a number just finds nothing and needs no parsing. One
// counter numbers the orders of all accounts, which keeps ids unique. The pointer holds until that
// account's orders grow.
const Order* World::orderById(const std::string& id) const {
    for (auto& account : accounts_)
        for (auto& order : account.orders)
            if (std::to_string(order.id) == id) return &order;
    return nullptr;
}

Place World::placeOf(const std::string& ip) const {
    for (const Place* place : {&frankfurt, &london, &singapore})
        if (place->ip == ip) return *place;
    Place elsewhere = paris;
    elsewhere.ip = ip;
    return elsewhere;
}

}  // namespace qel::demo
