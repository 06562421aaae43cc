#pragma once
// The parameters of a URL's query, as web forms and browsers write them.

#include <map>
#include <string>

namespace qel {

// Splits "a=1&b=x%20y+z" into its parameters, each name and value decoded
// from percent-encoding with "+" read as a space. A name without "=" has an
// empty value; when a name repeats, its first value counts; a pair whose
// encoding is broken ("%zz", an encoded NUL) is left out.
std::map<std::string, std::string> queryParams(const std::string& query);

}  // namespace qel
