/*
 * Serves the Brotli-compressed pages linked into the executable. resolve_page turns a request path
 * into candidate names and tries each through stored_page, which looks it up in a fixed table and
 * decompresses the match on every call. The notice page is kept out of that table and has its own
 * accessor, so no request path reaches it.
 */
#include "config/embedded_pages.hpp"

#include <brotli/decode.h>

#include <cstdint>

namespace bw::embedded {
extern const unsigned char index_html_br[];
extern const std::size_t index_html_br_size;
extern const unsigned char notice_html_br[];
extern const std::size_t notice_html_br_size;
}  // namespace bw::embedded

namespace bw::config {
namespace {

struct StoredPage {
    std::string_view path;
    const unsigned char* data;
    const std::size_t* size;
};

const StoredPage pages[] = {
    {"/index.html", embedded::index_html_br, &embedded::index_html_br_size},
};

}  // namespace

// Hands the decoder all the input at once and collects the output in pieces of up to 4096 bytes.
// The loop goes on only while the decoder wants more room, so truncated data, which leaves it
// asking for input, ends as an error and not as a partial page.
Result<std::string> brotli_decompress(std::string_view compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return make_error("cannot start the Brotli decoder");
    std::string out;
    std::size_t available_in = compressed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[4096];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // The decoder lowers available_out by what it wrote; the difference is the filled part of
        // the buffer.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return make_error("corrupt Brotli data");
    return out;
}

std::optional<std::string> stored_page(std::string_view path) {
    for (const StoredPage& page : pages) {
        if (page.path != path) continue;
        auto text = brotli_decompress(
            std::string_view(reinterpret_cast<const char*>(page.data), *page.size));
        if (!text) return std::nullopt;
        return std::move(*text);
    }
    return std::nullopt;
}

std::optional<std::string> resolve_page(std::string_view path) {
    std::string base(path);
    if (base.empty() || base.front() != '/') base.insert(base.begin(), '/');
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // "about/" has become "/about" here and tries "/about", "/about.html" and "/about/index.html".
    // For "/" the base is dropped in the last one, giving "/index.html" and not "//index.html".
    for (const std::string& candidate :
         {base, base + ".html", (base == "/" ? std::string() : base) + "/index.html"}) {
        if (auto page = stored_page(candidate)) return page;
    }
    // An unknown path gets the root page, so the result is empty only if that page does not
    // decompress.
    return stored_page("/index.html");
}

std::string notice_page_template() {
    auto text = brotli_decompress(std::string_view(
        reinterpret_cast<const char*>(embedded::notice_html_br), embedded::notice_html_br_size));
    // A failed decompression gives an empty string, not an error.
    return text ? std::move(*text) : std::string();
}

std::size_t placeholder_compressed_size() { return embedded::index_html_br_size; }

}  // namespace bw::config
