/*
 * Pins two lookups over the embedded pages: stored_page finds exact stored paths only, while
 * resolve_page also answers other paths with the placeholder. The placeholder is kept
 * brotli-compressed and has to decompress to the expected HTML.
 */
#include "config/embedded_pages.hpp"

#include <gtest/gtest.h>

namespace bw::config {
namespace {

TEST(EmbeddedPages, every_path_resolves_to_the_placeholder) {
    const auto placeholder = stored_page("/index.html");
    ASSERT_TRUE(placeholder);
    // The empty path, nested paths and a trailing slash are included: none of them may end without
    // a page.
    for (const char* path : {"/", "/index.html", "/index", "/missing", "/a/b", "", "/a/b/"}) {
        auto page = resolve_page(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(*page, *placeholder) << path;
    }
}

TEST(EmbeddedPages, placeholder_is_stored_compressed_and_decompresses_to_the_page) {
    const auto page = stored_page("/index.html");
    ASSERT_TRUE(page);
    EXPECT_LT(placeholder_compressed_size(), page->size());
    EXPECT_NE(page->find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page->find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page->find("width=device-width, initial-scale=1"), std::string::npos);
    EXPECT_NE(page->find("<title>Brindlewick</title>"), std::string::npos);
    EXPECT_NE(page->find("Connecting to Brindlewick\u2026"), std::string::npos);
    EXPECT_NE(page->find("#0f9d58"), std::string::npos);
    EXPECT_EQ(page->find("<script"), std::string::npos);
}

TEST(EmbeddedPages, only_stored_paths_are_stored) {
    // The root is not a stored path itself, so it is resolve_page that turns it into a page.
    EXPECT_FALSE(stored_page("/"));
    EXPECT_FALSE(stored_page("/missing.html"));
}

TEST(EmbeddedPages, corrupt_brotli_is_an_error) {
    EXPECT_FALSE(brotli_decompress("definitely not brotli"));
}

}  // namespace
}  // namespace bw::config
