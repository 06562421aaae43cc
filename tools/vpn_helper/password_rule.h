#pragma once
// The user's polkit rule that lets "<helper> connect" run without the
// administrator password, and only that: the connect action, for this user
// by name, in a local and active session, with exactly that command line.
// Written as ES5 (Debian's polkitd runs duktape).

#include <string>

#include "session_directory.h"

namespace qel::vpn_helper {

// The rule's text. Throws HelperFailure when the name or the path holds a
// character the rule could not carry as it stands.
std::string passwordRuleText(const std::string& userName, const std::string& helperPath);

// Writes the rule to <dir>/49-tavrio-qel-<uid>.rules, root-owned 0644,
// through a temporary name that polkitd does not read, renamed over the
// old one; or removes it (nothing there is no failure). Throw HelperFailure.
void installPasswordRule(const std::string& dir, const User& user, const std::string& helperPath);
void removePasswordRule(const std::string& dir, const User& user);

}  // namespace qel::vpn_helper
