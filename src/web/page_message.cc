/*
 * Decodes a text posted by a page and sorts it into an outside link or the back and logout flags.
 */
#include "web/page_message.h"

#include <string_view>

#include "core/json.h"

namespace qel {

namespace {

constexpr std::string_view kOpenPrefix = "qel-open:";

}  // namespace

std::string decodePosted(const std::string& posted) {
    auto json = parseJson(posted);
    if (json && json->is_string()) return json->get<std::string>();
    return posted;
}

PageMessage readPageMessage(const std::string& text) {
    PageMessage message;
    if (text.starts_with(kOpenPrefix)) {
        message.outsideLink = text.substr(kOpenPrefix.size());
        return message;
    }
    // Substring tests, so one text can set both flags; a link containing these words has already
    // returned above.
    message.back = text.find("qel-back") != std::string::npos;
    message.logout = text.find("qel-logout") != std::string::npos;
    return message;
}

}  // namespace qel
