#pragma once
// The token file of the store's file mode: "tavrio/secure.json" under the data
// directory, one compact JSON object of text values in first-stored order,
// kept private (directory 700, file 600).

#include <optional>
#include <string>

#include "core/json.h"
#include "core/task.h"

namespace qel {

// The stored map of a token file's text; empty when it is not JSON or not an
// object. Values that are not strings come in text form (null as "").
OrderedJson secureMapFromText(const std::string& text);

class SecureFile {
public:
    SecureFile() = delete;

    // The data directory + "/tavrio/secure.json", from the environment now.
    static std::string path();

    static Task<std::optional<std::string>> read(std::string key);
    static Task<void> write(std::string key, std::string value);
    // Writes the file only when the key was there.
    static Task<void> remove(std::string key);

private:
    // The stored map (secureMapFromText); empty when the file is missing or
    // unreadable.
    static Task<OrderedJson> readMap();
    // Replaces the file with the map: directory made and closed (mode 700)
    // first, the text written to a private temporary file that is flushed and
    // renamed over the old one, then mode 600 on the file.
    static Task<void> writeMap(OrderedJson map);
    // Sets the key to the value, or removes it when there is none; writes the
    // file only when something changed.
    static Task<void> change(std::string key, std::optional<std::string> value);
    // change, after every change started before it has ended.
    static Task<void> changeInTurn(std::string key, std::optional<std::string> value);
};

}  // namespace qel
