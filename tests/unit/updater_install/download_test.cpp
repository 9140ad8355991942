/*
 * Checks the helpers around a package download without any network: reading the announced length,
 * wording a refused status, building the progress events and collecting the body in a buffer. The
 * buffer is filled by append and handed over by take. The announced length is only a hint to it,
 * while a separate limit decides when a package is too large.
 */
#include "services/updater/download.hpp"

#include <gtest/gtest.h>

namespace bw::updater {
namespace {

TEST(Download, reads_only_a_plain_unsigned_content_length) {
    struct Case {
        std::optional<std::string_view> header;
        std::optional<std::uint64_t> length;
    };
    // The largest 64-bit value is accepted, and one more counts as no length instead of wrapping
    // to 0. Signs, blanks and anything after the digits give no length either, so 12abc is not
    // read as 12.
    const Case cases[] = {
        {"1048576", 1048576},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"12abc", std::nullopt},
        {"1\xc2\xb2", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_length(c.header), c.length) << c.header.value_or("(none)");
    }
}

TEST(Download, names_a_refused_status_with_its_reason_between_backticks) {
    EXPECT_EQ(status_failure(404), "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(status_failure(500),
              "`Download request failed with status: 500 Internal Server Error`");
    EXPECT_EQ(status_failure(302), "`Download request failed with status: 302 Found`");
    // A code without a known reason gets a placeholder, so the text keeps its shape.
    EXPECT_EQ(status_failure(599),
              "`Download request failed with status: 599 <unknown status code>`");
}

TEST(Download, events_carry_their_tag_and_data) {
    EXPECT_EQ(started_event(1234).dump(), R"({"data":{"contentLength":1234},"event":"Started"})");
    // An unknown length is sent as null and not left out, so a listener finds the member in both
    // cases.
    EXPECT_EQ(started_event(std::nullopt).dump(),
              R"({"data":{"contentLength":null},"event":"Started"})");
    EXPECT_EQ(progress_event(16384).dump(), R"({"data":{"chunkLength":16384},"event":"Progress"})");
    EXPECT_EQ(finished_event().dump(), R"({"event":"Finished"})");
}

TEST(PackageBuffer, holds_one_copy_sized_from_the_announced_length) {
    PackageBuffer buffer(3 * 4096);
    std::string chunk(4096, 'a');
    ASSERT_TRUE(buffer.append(chunk).ok());
    ASSERT_TRUE(buffer.append(chunk).ok());
    ASSERT_TRUE(buffer.append(chunk).ok());
    EXPECT_EQ(buffer.size(), 3u * 4096);
    PackageBytes bytes = std::move(buffer).take();
    EXPECT_EQ(bytes.view(), std::string(3 * 4096, 'a'));
    // What it hands over keeps no room beyond the bytes.
    EXPECT_EQ(bytes.capacity(), 3u * 4096);
}

TEST(PackageBuffer, keeps_every_byte_of_a_large_package_with_or_without_its_length) {
    // Buffers of several MiB are backed by large pages where the system has
    // them; what is read back must not change.
    std::string expected;
    // The size is 5 MiB and 123 bytes, no multiple of the 16384-byte chunks below, so the last
    // append is a short one. The pattern repeats every 251 bytes, which does not divide the chunk
    // size, so chunks in the wrong order would show.
    for (std::size_t i = 0; expected.size() < (5u << 20) + 123; ++i) {
        expected += static_cast<char>(i * 131 % 251);
    }
    // The second pass announces nothing, so the buffer has to grow as it fills; the bytes and the
    // final capacity must be the same either way.
    for (std::optional<std::uint64_t> announced :
         {std::optional<std::uint64_t>(expected.size()), std::optional<std::uint64_t>()}) {
        PackageBuffer buffer(announced, 64u << 20);
        for (std::size_t at = 0; at < expected.size(); at += 16384) {
            ASSERT_TRUE(buffer.append(std::string_view(expected).substr(at, 16384)).ok());
        }
        PackageBytes bytes = std::move(buffer).take();
        EXPECT_EQ(bytes.view(), expected);
        EXPECT_EQ(bytes.capacity(), expected.size());
    }
}

TEST(PackageBuffer, refuses_to_grow_past_its_limit_whatever_the_announcement) {
    // An announcement of 10 is too small and one of 2^62 far beyond the limit of 100, and neither
    // may change the outcome. 60 and 40 bytes reach the limit exactly and are accepted, and one
    // byte more is refused.
    for (std::optional<std::uint64_t> announced :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(10),
          std::optional<std::uint64_t>(std::uint64_t{1} << 62)}) {
        PackageBuffer buffer(announced, 100);
        ASSERT_TRUE(buffer.append(std::string(60, 'x')).ok());
        ASSERT_TRUE(buffer.append(std::string(40, 'x')).ok());
        auto over = buffer.append("y");
        ASSERT_FALSE(over.ok());
        EXPECT_EQ(over.error().message, package_too_large);
        // A refused append also drops the 100 bytes held so far, so the buffer cannot go on with
        // the same package.
        EXPECT_EQ(buffer.size(), 0u);
    }
}

}  // namespace
}  // namespace bw::updater
