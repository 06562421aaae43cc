// The disk cache "geo.json": read once per run, written whole after every
// answer from the services. It lives in the user's own cache directory and is
// only believed when the user's own program wrote it: in a shared directory
// another user could plant one that names a false place.

#include <cstddef>
#include <cstdint>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/private_files.h"
#include "geo/geo.h"

namespace qel {

namespace {

// Entries of a file last written longer ago than this are dropped at load.
constexpr double kMaxAgeMs = 7.0 * 24 * 60 * 60 * 1000;
// Tens of thousands of entries: more than a run ever looks up.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// Texts that came from JSON are valid UTF-8; the replacement only guards
// against a crash should one not be.
std::string dumpText(const OrderedJson& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string diskDir() { return cacheDir() + "/tavrio"; }

}  // namespace

std::string Geo::diskFile() { return diskDir() + "/geo.json"; }

Task<void> Geo::loadDisk() {
    std::optional<std::string> text;
    try {
        text = co_await readOwnFile(diskFile(), kMaxFileBytes);
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Reading the place cache");
        co_return;
    }
    if (text) readGeoFile(*text, Clock::current().wallMs(), cache_);
}

void readGeoFile(const std::string& text, std::int64_t nowMs, GeoCache& cache) {
    // Ordered, so that entries enter the memory cache in file order.
    auto file = parseOrderedJson(text);
    if (!file || !file->is_object()) return;
    for (const auto& [key, entry] : file->items()) {
        if (!entry.is_object()) continue;
        double stamp = 0;
        if (auto t = entry.find("t"); t != entry.end()) {
            // A stamp that is not a number ends the load; what came before stays.
            if (!t->is_number()) return;
            stamp = t->get<double>();
        }
        if (double(nowMs) - stamp > kMaxAgeMs) continue;
        const std::string ip = entry.contains("ip") ? textForm(entry, "ip") : key;
        if (auto info =
                checkedGeoInfo(ip, textForm(entry, "code"), textForm(entry, "country"), textForm(entry, "city")))
            cache.put(key, *info);
    }
}

Task<void> Geo::saveDisk() {
    if (saving_) {
        saveAgain_ = true;
        co_return;
    }
    saving_ = true;
    do {
        saveAgain_ = false;
        co_await writeDisk();
    } while (saveAgain_);
    saving_ = false;
}

Task<void> Geo::writeDisk() {
    try {
        // One stamp for the whole save. The text is built at once from the
        // cache as it is now; the write puts a finished file in place with a
        // rename.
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
        co_await makePrivateDirectory(diskDir());
        // The file itself is written private (mode 600).
        co_await writeFileAtomic(diskFile(), std::move(text));
    } catch (...) {
        // A failed save leaves the old file or none.
        swallowed(G_LOG_DOMAIN, "Saving the place cache");
    }
}

}  // namespace qel
