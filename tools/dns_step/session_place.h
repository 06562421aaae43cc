#pragma once
// Where the DNS step keeps its records: the session directory OpenVPN runs
// it in (its --cd). Trusted only when the working directory is a session
// directory by name (directly inside /run/tavrio-qel), the name leads to
// the very directory the step stands in, it is root's and nobody else may
// write to it, and /run/tavrio-qel and every directory above are root's.

#include <string>

namespace qel::dns_step {

// An open descriptor of the working directory, or -1 with why in `error`.
int openSessionHere(std::string& error);

}  // namespace qel::dns_step
