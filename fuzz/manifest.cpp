// Update manifests as the feed sends them. The JSON reader never quotes the
// feed's text in its message; a manifest that reads has a version that prints
// and reads back the same, a date that writes and reads back the same, and
// package addresses that are normalised URLs; it has either the static form's
// platform table or the dynamic form's entry, never both; and reading the
// manifest written back as JSON gives the same manifest.

#include "services/updater/manifest.hpp"
#include "check.hpp"
#include "support/url.hpp"

namespace updater = bw::updater;

namespace {

void check_entry(const updater::PlatformEntry& entry) {
    const auto parsed = bw::url::parse(entry.url);
    FUZZ_CHECK(parsed.ok() && parsed->text == entry.url);
}

bool same(const updater::Manifest& a, const updater::Manifest& b) {
    return a.version == b.version && a.notes == b.notes && a.pub_date == b.pub_date &&
           a.platforms == b.platforms && a.entry == b.entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = updater::parse_json(bw::fuzz::text_of(data, size));
    if (!json) {
        FUZZ_CHECK(json.error().message.find("last read") == std::string::npos);
        FUZZ_CHECK(json.error().message.find("[json.exception") == std::string::npos);
        return 0;
    }
    const auto manifest = updater::read_manifest(*json);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().message.empty());
        return 0;
    }
    const auto version = bw::semver::Version::parse(manifest->version.to_string());
    FUZZ_CHECK(version.ok() && *version == manifest->version);
    if (manifest->pub_date) {
        const auto text = updater::rfc3339::format(*manifest->pub_date);
        FUZZ_CHECK(text.ok());
        const auto date = updater::rfc3339::parse(*text);
        FUZZ_CHECK(date.ok() && *date == *manifest->pub_date);
    }
    FUZZ_CHECK(manifest->platforms.has_value() != manifest->entry.has_value());
    if (manifest->platforms) {
        for (const auto& [platform, entry] : *manifest->platforms)
            check_entry(entry);
    } else {
        check_entry(*manifest->entry);
    }

    // The manifest in the canonical JSON of the release tool reads the same.
    updater::RawJson written = updater::RawJson::object();
    written["version"] = manifest->version.to_string();
    if (manifest->notes)
        written["notes"] = *manifest->notes;
    if (manifest->pub_date)
        written["pub_date"] = *updater::rfc3339::format(*manifest->pub_date);
    if (manifest->platforms) {
        written["platforms"] = updater::RawJson::object();
        for (const auto& [platform, entry] : *manifest->platforms)
            written["platforms"][platform] = {{"url", entry.url}, {"signature", entry.signature}};
    } else {
        written["url"] = manifest->entry->url;
        written["signature"] = manifest->entry->signature;
    }
    const auto text = written.dump();
    const auto reread = updater::parse_json(text);
    FUZZ_CHECK(reread.ok());
    const auto again = updater::read_manifest(*reread);
    FUZZ_CHECK(again.ok() && same(*again, *manifest));
    return 0;
}
