// The disk cache "geo.json": read once per run, written whole after every
// answer from the services.

#include <cstdint>

#include "core/clock.h"
#include "core/files.h"
#include "core/paths.h"
#include "geo/geo.h"

namespace qel {

namespace {

// Entries of a file last written longer ago than this are dropped at load.
constexpr double kMaxAgeMs = 7.0 * 24 * 60 * 60 * 1000;

// Texts that came from JSON are valid UTF-8; the replacement only guards
// against a crash should one not be.
std::string dumpText(const OrderedJson& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string Geo::diskFile() { return tempDir() + "/geo.json"; }

Task<void> Geo::loadDisk() {
    std::optional<std::string> text;
    try {
        text = co_await readFile(diskFile());
    } catch (...) {
        co_return;
    }
    if (!text) co_return;
    // Ordered, so that entries enter the memory cache in file order.
    OrderedJson file = OrderedJson::parse(*text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) co_return;

    const std::int64_t now = Clock::current().wallMs();
    for (const auto& [key, entry] : file.items()) {
        if (!entry.is_object()) continue;
        double stamp = 0;
        if (auto t = entry.find("t"); t != entry.end()) {
            // A stamp that is not a number ends the load; what came before stays.
            if (!t->is_number()) co_return;
            stamp = t->get<double>();
        }
        if (double(now) - stamp > kMaxAgeMs) continue;
        const Json plain(entry);
        const std::string ip = plain.contains("ip") ? textForm(plain, "ip") : key;
        if (auto info = checkedInfo(ip, textForm(plain, "code"), textForm(plain, "country"), textForm(plain, "city")))
            cache_.put(key, *info);
    }
}

Task<void> Geo::saveDisk() {
    try {
        // One stamp for the whole save. The text is built at once from the
        // cache as it is now; the write puts a finished file in place with a
        // rename, so overlapping saves never mix.
        const std::int64_t now = Clock::current().wallMs();
        std::string text = "{";
        bool first = true;
        for (const auto& [key, info] : cache_.entries()) {
            OrderedJson entry = OrderedJson::object();
            entry["ip"] = info.ip;
            entry["code"] = info.code;
            entry["country"] = info.country;
            entry["city"] = info.city;
            entry["t"] = now;
            if (!first) text += ",";
            first = false;
            text += dumpText(OrderedJson(key)) + ":" + dumpText(entry);
        }
        text += "}";
        // Creates the directory and its missing parents first.
        co_await writeFileAtomic(diskFile(), std::move(text));
    } catch (...) {
        // A failed save leaves the old file or none.
    }
}

}  // namespace qel
