// English names of the countries where nodes usually are.

#include <string_view>
#include <utility>

#include "core/text.h"
#include "geo/geo.h"

namespace qel {

namespace {

constexpr std::pair<std::string_view, std::string_view> kCountryNames[] = {
    {"FR", "France"},        {"GB", "United Kingdom"}, {"CA", "Canada"},
    {"US", "United States"}, {"DE", "Germany"},        {"NL", "Netherlands"},
    {"PL", "Poland"},        {"ES", "Spain"},          {"IT", "Italy"},
    {"SG", "Singapore"},     {"AU", "Australia"},      {"IN", "India"},
    {"JP", "Japan"},         {"LB", "Lebanon"},        {"AE", "United Arab Emirates"},
    {"TR", "Turkey"},        {"SE", "Sweden"},         {"CH", "Switzerland"},
    {"BE", "Belgium"},       {"FI", "Finland"},        {"IE", "Ireland"},
    {"PT", "Portugal"},      {"AT", "Austria"},
};

}  // namespace

std::string countryName(const std::string& code) {
    // Trimmed too, so that a padded code from a service still finds its name.
    const std::string upper = upperAscii(trimText(code));
    for (const auto& [known, name] : kCountryNames)
        if (known == upper) return std::string(name);
    return upper;
}

}  // namespace qel
