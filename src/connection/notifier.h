#pragma once
// Desktop notifications about the connection: connected (node and place),
// dropped without the user asking, connecting failed (the engine's sentence),
// and restoring given up. A disconnect the user asked for sends none.
//
// Notices go through a sender: the application's GNotification in the
// program (applicationSender), a recorder in tests.

#include <functional>
#include <string>
#include <vector>

#include "connection/reconnector.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "core/observable.h"
#include "core/signal.h"
#include "core/stage.h"
#include "core/task.h"

namespace qel {

struct Notice {
    enum class Kind { Connected, Dropped, Failed, GaveUp };
    Kind kind;
    std::string title;
    std::string body;
    bool operator==(const Notice&) const = default;
};

class Notifier {
public:
    using Sender = std::function<void(const Notice&)>;
    // "City, Country" of a server address ("host:port" or "host"); "" when
    // unknown.
    using PlaceLookup = std::function<Task<std::string>(std::string serverAddress)>;

    // enabled is asked before each notice (the user's preference).
    Notifier(Reconnector& reconnector, std::function<bool()> enabled, Sender send, PlaceLookup place = {});
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Sends through the running GApplication (nothing without one). One
    // notice id for all, so a newer notice replaces the older one.
    static Sender applicationSender();

private:
    void onStage(Stage stage);
    void afterStage(Stage stage, Stage previous, bool asked);
    Task<void> announceConnected(std::string name, std::string server, bool restored);
    void post(Notice notice);

    Reconnector& reconnector_;
    std::function<bool()> enabled_;
    Sender send_;
    PlaceLookup place_;
    Lifetime lifetime_;

    Stage previous_;
    bool stopping_ = false;
    bool restoring_ = false;
    struct Change {
        Stage stage;
        Stage previous;
        bool asked;
    };
    std::vector<Change> changes_;
    Timer later_;
    Subscription stageWatch_;
    Subscription droppedWatch_;
    Subscription gaveUpWatch_;
};

}  // namespace qel
