/*
 * Cuts the query at each "&" and each piece at its first "=" before decoding, so an encoded "%26"
 * or "%3D" stays inside its name or value.
 */
#include "core/url_query.h"

#include <glib.h>

#include <algorithm>
#include <optional>

#include "core/gobject_ptr.h"

namespace qel {

namespace {

std::optional<std::string> formDecoded(std::string text) {
    // Done before unescaping, so that "%2B" still gives a real plus.
    std::replace(text.begin(), text.end(), '+', ' ');
    GCharPtr decoded(g_uri_unescape_string(text.c_str(), nullptr));
    if (!decoded) return std::nullopt;
    return std::string(decoded.get());
}

}  // namespace

std::map<std::string, std::string> queryParams(const std::string& query) {
    std::map<std::string, std::string> params;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        // After the last piece start is size + 1, which ends the loop: for "a=1", end = 3 and
        // start = 4.
        start = end + 1;
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        auto name = formDecoded(pair.substr(0, eq));
        auto value = formDecoded(eq == std::string::npos ? "" : pair.substr(eq + 1));
        if (name && value) params.emplace(std::move(*name), std::move(*value));
    }
    return params;
}

}  // namespace qel
