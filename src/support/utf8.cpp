/*
 * Checks or repairs UTF-8 through GLib, one NUL-free piece at a time: is_valid() needs each piece
 * to pass, and make_valid() joins the repaired pieces with the NUL bytes put back between them.
 */
#include "support/utf8.hpp"

#include <glib.h>

#include <memory>

namespace bw::utf8 {
namespace {

// GLib's checks stop at a NUL byte, so each NUL-free piece is checked alone.
template <class Piece>
void for_each_piece(std::string_view bytes, Piece piece) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = bytes.find('\0', start);
        // Empty pieces are passed on too. Text that ends in a NUL gives an empty last piece, and
        // make_valid() needs it to write that NUL.
        piece(bytes.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

}  // namespace

bool is_valid(std::string_view bytes) {
    bool valid = true;
    for_each_piece(bytes, [&](std::string_view piece) {
        valid =
            valid && (piece.empty() || g_utf8_validate_len(piece.data(), piece.size(), nullptr));
    });
    return valid;
}

std::string make_valid(std::string_view bytes) {
    std::string text;
    bool first = true;
    for_each_piece(bytes, [&](std::string_view piece) {
        if (!first)
            text.push_back('\0');
        first = false;
        // An empty view may hold a null data pointer, so GLib is not called for it; the NUL before
        // it is already written.
        if (piece.empty())
            return;
        const std::unique_ptr<gchar, decltype(&g_free)> valid(
            g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size())), g_free);
        text += valid.get();
    });
    return text;
}

}  // namespace bw::utf8
