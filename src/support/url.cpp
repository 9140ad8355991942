#include "support/url.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace bw::url {

namespace {

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(char* text) const { g_free(text); }
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    return std::nullopt;
}

bool needs_host(std::string_view scheme) {
    return default_port(scheme).has_value();
}

// GLib has already decoded percent-escapes and turned IDN into ASCII, but it
// lets through characters that no host name may hold ("a b", "a|b", "a/b").
// A host with ":" must be an IPv6 literal: one written "a%3Ab" decodes to
// "a:b" too, which is no host and would be written back as "[a:b]".
bool valid_host(std::string_view host) {
    if (host.find(':') != std::string_view::npos) {
        return host.find('%') == std::string_view::npos &&
               g_hostname_is_ip_address(std::string(host).c_str());
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
    });
}

std::string text_or_empty(const char* text) {
    return text ? text : "";
}

}  // namespace

Result<Url> parse(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return make_error("URL contains a NUL character");
    }
    const std::string owned(text);
    GError* raw_error = nullptr;
    std::unique_ptr<GUri, UriUnref> uri(
        g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &raw_error));
    if (!uri) {
        std::unique_ptr<GError, ErrorFree> error(raw_error);
        return make_error(error->message);
    }

    Url url;
    url.scheme = text_or_empty(g_uri_get_scheme(uri.get()));
    const char* host = g_uri_get_host(uri.get());
    url.host = text_or_empty(host);
    std::transform(url.host.begin(), url.host.end(), url.host.begin(),
                   [](char c) { return g_ascii_tolower(c); });
    if (!valid_host(url.host)) {
        return make_error("Illegal host name '" + url.host + "' in URL");
    }
    if (needs_host(url.scheme) && url.host.empty()) {
        return make_error("URL with scheme " + url.scheme + " has no host");
    }
    const int port = g_uri_get_port(uri.get());
    if (port >= 0 && static_cast<std::uint16_t>(port) != default_port(url.scheme)) {
        url.port = static_cast<std::uint16_t>(port);
    }
    url.path = text_or_empty(g_uri_get_path(uri.get()));
    if (needs_host(url.scheme) && url.path.empty()) {
        url.path = "/";
    }
    const char* query = g_uri_get_query(uri.get());
    const char* fragment = g_uri_get_fragment(uri.get());
    url.query = text_or_empty(query);
    url.fragment = text_or_empty(fragment);

    // Without a host, a path that starts with "//" would read back as a host
    // ("x:/.//a" has the path "//a"): it is written behind "/." instead, as
    // the URL standard does, and reads back to the same path.
    const std::string written_path =
        !host && url.path.starts_with("//") ? "/." + url.path : url.path;
    std::unique_ptr<char, GFree> joined(
        g_uri_join(G_URI_FLAGS_ENCODED, url.scheme.c_str(), g_uri_get_userinfo(uri.get()),
                   host ? url.host.c_str() : nullptr, url.port ? int{*url.port} : -1,
                   written_path.c_str(), query, fragment));
    if (!joined) {
        return make_error("URL cannot be written in normal form");
    }
    url.text = joined.get();
    return url;
}

std::uint16_t effective_port(const Url& url) {
    if (url.port) {
        return *url.port;
    }
    return default_port(url.scheme).value_or(0);
}

bool same_origin(const Url& a, const Url& b) {
    return !a.host.empty() && a.scheme == b.scheme && a.host == b.host &&
           effective_port(a) == effective_port(b);
}

}  // namespace bw::url
