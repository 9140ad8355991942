#pragma once

// The access grants the shell is built with. Local pages of the window "main"
// may call the allow table's 120 plugin commands; the hosted page, a remote
// origin, may call the same commands and `set_badge`.

#include <string>
#include <string_view>
#include <vector>

#include "acl/catalogue.hpp"

namespace bw::acl {

// The grant the local half of the allow table comes from, written against the
// permission catalogue, for pages of the given origin context.
Grant main_window_grant(OriginContext context);

// The allow table's command keys as the shell stores them, sorted.
std::vector<std::string> built_in_allow_keys();

// Application commands granted to the hosted page alone.
inline constexpr std::string_view hosted_page_commands[] = {"set_badge"};

inline constexpr std::string_view main_window_label = "main";

}  // namespace bw::acl
