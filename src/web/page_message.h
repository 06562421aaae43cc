#pragma once
// The messages that the service's pages post to the app on the "QelBridge"
// channel (web/page_scripts.h), read apart from the tab that acts on them.

#include <optional>
#include <string>

namespace qel {

// A posted text as the bridge takes it: a JSON string decoded, anything else
// as it came.
std::string decodePosted(const std::string& posted);

struct PageMessage {
    std::optional<std::string> outsideLink;  // "qel-open:" and a link; nothing else applies
    bool back = false;                       // "qel-back" anywhere in the text
    bool logout = false;                     // "qel-logout" anywhere in the text
};

PageMessage readPageMessage(const std::string& text);

}  // namespace qel
