// The token file "secure.json" from any text: the map holds text values
// only, and the file written from it reads back as the same map.

#include "fuzz_check.h"
#include "service/secure_file.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto map = secureMapFromText(fuzz::text(data, size));
    FUZZ_CHECK(map.is_object());
    for (const auto& [key, value] : map.items()) FUZZ_CHECK(value.is_string());
    // Written as SecureFile writes it.
    const auto written = map.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    FUZZ_CHECK(secureMapFromText(written) == map);
    return 0;
}
