/*
 * Measures the nesting of JSON text with a plain scan of its characters, and only then hands it to
 * the library's parser, whose exceptions become error results.
 */
#include "support/json.hpp"

#include <string>

namespace bw::json {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string and a
                // bracket after it stays uncounted.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 never gets here, where the unsigned count would wrap; the
            // parser rejects such text itself.
            --depth;
        }
    }
    return false;
}

Result<Json> parse(std::string_view text) {
    if (nests_deeper_than(text, max_depth)) {
        return make_error("JSON nests deeper than " + std::to_string(max_depth) + " levels");
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace bw::json
