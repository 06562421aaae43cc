#include "service/secure_file.h"

#include "core/files.h"
#include "core/future.h"
#include "core/paths.h"
#include "core/process.h"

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
    // Named values before co_await (see GCC 12 in core/task.h).
    std::vector<std::string> closeDir{"chmod", "700", dir};
    std::vector<std::string> closeFile{"chmod", "600", file};
    ProcessOptions quiet{.captureOutput = false, .quiet = true};
    co_await runProcess(std::move(closeDir), quiet);
    // Strings only, so the text is valid UTF-8 whatever the values hold.
    co_await writeFileAtomic(file, map.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    co_await runProcess(std::move(closeFile), quiet);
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
