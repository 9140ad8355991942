#pragma once

// Who may read the clipboard: the hosted page itself, when the user asked.

#include "platform/platform.hpp"
#include "support/url.hpp"

namespace bw::window {

// True for a request of the main frame's document of the hosted origin made
// on the user's gesture; a frame of any origin, any other page, and a read
// the user did not ask for are refused.
bool allow_clipboard_read(const platform::ClipboardReadRequest& request, const url::Url& hosted);

}  // namespace bw::window
