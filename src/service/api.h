#pragma once
// Api: the client of the service's JSON web API under "/wp-json/qel/v1".
// Class-level operations only (no instances, nothing cached): each reads the
// stored token when it needs one, makes one request on the main loop and
// returns a parsed result.
//
// Failures:
//  - ApiException: meant for the user; show `message` word for word. Check
//    `unauthorized` (sign the user out) and `notFound` (feature not offered).
//  - ReplyFormatError: the reply has the wrong shape (not JSON, a member of
//    the wrong type, a 200 sign-in without a token).
//  - NetworkError (core/http.h): no answer at all (no route, refused, TLS).
//  - ServiceUrlError: the configured base URL is not HTTPS (loopback hosts
//    excepted); checkServiceUrl() tells at start.
// Nothing is stored when an operation fails; a failed sign-in leaves the old
// token in place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/http.h"
#include "core/json.h"
#include "core/observable.h"
#include "core/task.h"
#include "service/api_error.h"
#include "service/order_status.h"
#include "service/profile.h"
#include "service/social_provider.h"
#include "service/trial_offer.h"

namespace qel {

class Api {
public:
    Api() = delete;

    // The stored token, or none. Not checked with the service.
    static Task<std::optional<std::string>> token();

    // Signs in and stores the token. The user name is sent trimmed, the
    // password exactly as given. A pending social sign-in is cancelled
    // before the token is stored.
    static Task<void> login(std::string username, std::string password);
    // Creates an account (values sent as given) and signs it in: true once
    // the token is stored, false when `cancel` fired before that (the
    // account exists, nothing is stored). ("register" is a C++ keyword.)
    static Task<bool> registerAccount(std::string username, std::string email, std::string password,
                                      Cancellable cancel);
    // Forgets the stored token; the service is not told.
    static Task<void> logout();

    // Bumps profilesChanged: the set of nodes may have changed.
    static void refreshProfiles();
    // A counter that only counts up; observers reload the profiles on a change.
    static inline Observable<int> profilesChanged{0};

    static Task<std::vector<Profile>> profiles();
    // A one-time URL that opens the site's page at `path` already signed in.
    static Task<std::string> webLink(std::string path);
    // The order's payment state; without an id the service picks the order.
    static Task<OrderStatus> orderStatus(std::optional<std::int64_t> id = std::nullopt);
    // Throws ApiException with notFound set when the service offers no trials.
    static Task<TrialOffer> trialOffer();
    // Starts a trial node at the location with this id; gives the name of the
    // place the service reports, or "".
    static Task<std::string> startTrial(std::string locationId);

    // The providers offered for social sign-in, in the service's order; empty
    // on any failure or after 10 s.
    static Task<std::vector<SocialProvider>> socialProviders();
    // Signs in through the provider in the system browser: true once the
    // token is stored, false when nothing came back within 300 s or `cancel`
    // fired first (then the port is freed and nothing is stored). The
    // browser's return is answered with a page saying whether it worked.
    static Task<bool> socialLogin(SocialProvider provider, Cancellable cancel);

    // The configured service base URL, or throws ServiceUrlError with a
    // message fit for a person when it may not carry the token (not HTTPS and
    // not 127.0.0.1, ::1 or localhost). The program calls it at start; every
    // request checks it again.
    static std::string checkServiceUrl();

private:
    // The common reply check of the JSON endpoints: 401/403 "Session
    // expired" (unauthorized), 404 `fallback` (notFound), 200 with an object
    // gives the object, otherwise the reply's "error" member or `fallback`.
    static Json jsonObject(const HttpReply& reply, const std::string& fallback);

    // One request to the base URL + path. `body` is sent as compact JSON with
    // "Content-Type: application/json"; `authorized` adds the bearer token and
    // fails with "Not signed in" before any request when none is stored.
    static Task<HttpReply> request(std::string method, std::string path, std::optional<OrderedJson> body,
                                   bool authorized, std::int64_t timeoutMs = 0);
    // Stores a token the service issued (the "token" member of a sign-in
    // reply); throws ReplyFormatError for one that cannot go in a header.
    static Task<void> storeToken(std::string token);

    // A 200 reply whose object carries "token" stores it (true), unless
    // `cancel` fired (false); otherwise fails with the reply's "error" member
    // or `fallback`.
    static Task<bool> storeIssuedToken(HttpReply reply, std::string fallback, Cancellable cancel);
    // The code exchange of a social sign-in whose browser came back with
    // `returned`: true once the token is stored, false when `cancel` fired.
    static Task<bool> exchangeReturn(std::string returned, Cancellable cancel);
    // Cancels the social sign-in under way, if any.
    static void cancelSocialLogin();
};

}  // namespace qel
