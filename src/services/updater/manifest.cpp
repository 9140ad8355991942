/*
 * Turns the feed's JSON text into a checked manifest in two steps: parse_json builds the document
 * under a nesting limit, then read_manifest reads the version, notes and date, and last the
 * package entries. A `platforms` object selects the static form; without one, the top-level `url`
 * and `signature` make the single entry. The first faulty member ends the reading with an error,
 * so a half-filled manifest is not handed out.
 */
#include "services/updater/manifest.hpp"

#include "support/url.hpp"

namespace bw::updater {
namespace {

Error missing(std::string_view member) {
    return make_error("missing field `" + std::string(member) + "`");
}

Error wrong_type(std::string_view member, std::string_view expected) {
    return make_error("invalid type for `" + std::string(member) + "`: expected " +
                      std::string(expected));
}

// A member that may be left out; null counts as left out.
Result<std::optional<std::string>> optional_string(const RawJson& object, std::string_view name) {
    // The result has three states: an error for a wrong type, an empty optional for an absent or
    // null member, and the text. Callers therefore test the result first and the optional inside
    // it second.
    const auto found = object.find(name);
    if (found == object.end() || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return wrong_type(name, "a string");
    return std::optional<std::string>(found->get<std::string>());
}

// Answers the text as the URL parser gives it back, not as the feed spelled it, and puts the
// member's name before the parser's reason.
Result<std::string> read_url(const std::string& text) {
    auto parsed = url::parse(text);
    if (!parsed)
        return make_error("invalid value for `url`: " + parsed.error().message);
    return parsed->text;
}

// Both members are required, and their presence is checked before the URL is parsed: an entry with
// a malformed `url` and no `signature` is reported as missing `signature`.
Result<PlatformEntry> read_entry(const RawJson& value) {
    if (!value.is_object())
        return make_error("invalid type for a platform entry: expected an object");
    auto address = optional_string(value, "url");
    if (!address)
        return address.error();
    if (!*address)
        return missing("url");
    auto signature = optional_string(value, "signature");
    if (!signature)
        return signature.error();
    if (!*signature)
        return missing("signature");
    auto normalised = read_url(**address);
    if (!normalised)
        return normalised.error();
    return PlatformEntry{std::move(*normalised), std::move(**signature)};
}

// Thrown from the parse callback to leave the JSON reader at once. It is unrelated to the reader's
// own exception types, so parse_json can catch it separately and name the limit.
class DepthExceeded {};

// The JSON reader's message, less its error number and the text it last read
// or could not hold ("number overflow parsing '1e999'"): the feed chose that
// text.
std::string reader_message(const RawJson::exception& error) {
    std::string message = error.what();
    // "[json.exception.out_of_range.406] number overflow parsing '1e999'" loses everything up to
    // and including "] " here, and the quoted number further down, which leaves "number overflow
    // parsing".
    if (const auto end = message.find("] ");
        message.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
        message.erase(0, end + 2);
    }
    if (const auto last = message.find("; last read:"); last != std::string::npos) {
        message.erase(last);
    }
    // Only range errors are cut at the quote, so a message of another kind keeps the quoted parts
    // that stand before "; last read:".
    if (dynamic_cast<const RawJson::out_of_range*>(&error) != nullptr) {
        if (const auto quoted = message.find(" '"); quoted != std::string::npos)
            message.erase(quoted);
    }
    return message;
}

}  // namespace

Result<RawJson> parse_json(std::string_view body, int max_depth) {
    try {
        return RawJson::parse(body.begin(), body.end(),
                              [max_depth](int depth, RawJson::parse_event_t event, RawJson&) {
                                  // The reader counts the outermost value as depth 0. With a
                                  // `max_depth` of 1, "[1]" passes, while the inner array of
                                  // "[[1]]" starts at depth 1 and is refused before its contents
                                  // are read.
                                  if ((event == RawJson::parse_event_t::object_start ||
                                       event == RawJson::parse_event_t::array_start) &&
                                      depth >= max_depth) {
                                      throw DepthExceeded();
                                  }
                                  return true;
                              });
    } catch (const DepthExceeded&) {
        return make_error("JSON nested deeper than " + std::to_string(max_depth) + " levels");
    } catch (const RawJson::exception& e) {
        return make_error(reader_message(e));
    }
}

Result<Manifest> read_manifest(const RawJson& value) {
    if (!value.is_object())
        return make_error("invalid type: expected an update manifest object");
    Manifest manifest;

    // `name` is accepted in place of `version`, but not beside it: the check is for presence, so
    // even a null `version` next to a `name` counts as a duplicate.
    const bool has_version = value.contains("version");
    if (has_version && value.contains("name"))
        return make_error("duplicate field `version`");
    auto version_text = optional_string(value, has_version ? "version" : "name");
    if (!version_text)
        return version_text.error();
    if (!*version_text)
        return missing("version");
    std::string_view text = **version_text;
    // Drops each leading "v", so "v1.2.0" is parsed as "1.2.0". The view points into
    // `version_text`, which must stay alive and unchanged until the parse is done.
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    auto version = semver::Version::parse(text);
    if (!version)
        return make_error("invalid value for `version`: " + version.error().message);
    manifest.version = std::move(*version);

    auto notes = optional_string(value, "notes");
    if (!notes)
        return notes.error();
    manifest.notes = std::move(*notes);

    auto date = optional_string(value, "pub_date");
    if (!date)
        return date.error();
    if (*date) {
        auto parsed = rfc3339::parse(**date);
        if (!parsed)
            return make_error("invalid value for `pub_date`: " + parsed.error().message);
        manifest.pub_date = *parsed;
    }

    // Read before the form is known, so a `url` or `signature` of the wrong type fails a static
    // manifest too, although its values are not used there.
    auto address = optional_string(value, "url");
    if (!address)
        return address.error();
    auto signature = optional_string(value, "signature");
    if (!signature)
        return signature.error();

    const auto platforms = value.find("platforms");
    if (platforms != value.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return wrong_type("platforms", "an object");
        // Set before the loop so that an empty `platforms` object still yields the static form,
        // with no entries, rather than falling through to the dynamic one.
        manifest.platforms.emplace();
        for (const auto& [key, entry_value] : platforms->items()) {
            // One bad entry fails the whole manifest, even when it belongs to a platform other
            // than the reader's.
            auto entry = read_entry(entry_value);
            if (!entry)
                return entry.error();
            manifest.platforms->insert_or_assign(key, std::move(*entry));
        }
        return manifest;
    }

    // Reached when `platforms` is absent or null; only now are the two top-level members required.
    if (!*address)
        return make_error("the `url` field was not set on the updater response");
    if (!*signature)
        return make_error("the `signature` field was not set on the updater response");
    auto normalised = read_url(**address);
    if (!normalised)
        return normalised.error();
    manifest.entry = PlatformEntry{std::move(*normalised), std::move(**signature)};
    return manifest;
}

}  // namespace bw::updater
