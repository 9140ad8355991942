#include "window/clipboard.hpp"

namespace bw::window {

bool allow_clipboard_read(const platform::ClipboardReadRequest& request, const url::Url& hosted) {
    if (!request.main_frame || !request.user_gesture)
        return false;
    auto page = url::parse(request.page_url);
    return page && (page->scheme == "http" || page->scheme == "https") &&
           url::same_origin(*page, hosted);
}

}  // namespace bw::window
