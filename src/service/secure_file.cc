#include "service/secure_file.h"

#include <exception>

#include "core/files.h"
#include "core/future.h"
#include "core/paths.h"
#include "core/private_files.h"

namespace qel {

namespace {

// Changes are read-modify-writes of the whole file: they run one after the
// other so that two keys written at once both survive.
Future<void>& lastChange() {
    static Future<void> tail = [] {
        Future<void> done;
        done.resolve();
        return done;
    }();
    return tail;
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

Task<void> setModeIfPossible(std::string path, std::uint32_t mode) {
    try {
        co_await setMode(std::move(path), mode);
    } catch (const std::exception&) {
    }
}

}  // namespace

std::string SecureFile::path() { return dataDir() + "/tavrio/secure.json"; }

OrderedJson secureMapFromText(const std::string& text) {
    OrderedJson map = OrderedJson::object();
    auto parsed = parseOrderedJson(text);
    if (!parsed || !parsed->is_object()) return map;
    for (auto& [key, value] : parsed->items()) {
        if (value.is_string())
            map[key] = value;
        else if (value.is_null())
            map[key] = "";
        else
            map[key] = value.dump();
    }
    return map;
}

Task<OrderedJson> SecureFile::readMap() {
    auto text = co_await readFile(path());
    if (!text) co_return OrderedJson::object();
    co_return secureMapFromText(*text);
}

Task<void> SecureFile::writeMap(OrderedJson map) {
    std::string file = path();
    std::string dir = dirOf(file);
    co_await makeDirectories(dir);
    // The modes are set in the program itself, no chmod process: a mode
    // that cannot be set leaves the write going on, as a chmod failing would.
    co_await setModeIfPossible(dir, 0700);
    // Strings only, so the text is valid UTF-8 whatever the values hold.
    co_await writeFileAtomic(file, map.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    co_await setModeIfPossible(file, 0600);
}

Task<void> SecureFile::change(std::string key, std::optional<std::string> value) {
    auto map = co_await readMap();
    if (value)
        map[key] = *value;
    else if (map.erase(key) == 0)
        co_return;
    co_await writeMap(std::move(map));
}

Task<void> SecureFile::changeInTurn(std::string key, std::optional<std::string> value) {
    Future<void> before = lastChange();
    Future<void> mine;
    lastChange() = mine;
    co_await before;  // never fails: every turn resolves, success or not
    std::exception_ptr failure;
    try {
        co_await change(std::move(key), std::move(value));
    } catch (...) {
        failure = std::current_exception();
    }
    mine.resolve();
    if (failure) std::rethrow_exception(failure);
}

Task<std::optional<std::string>> SecureFile::read(std::string key) {
    auto map = co_await readMap();
    auto it = map.find(key);
    if (it == map.end()) co_return std::nullopt;
    co_return it->get<std::string>();
}

Task<void> SecureFile::write(std::string key, std::string value) {
    return changeInTurn(std::move(key), std::move(value));
}

Task<void> SecureFile::remove(std::string key) { return changeInTurn(std::move(key), std::nullopt); }

}  // namespace qel
