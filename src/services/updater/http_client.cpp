/*
 * Runs one blocking HTTPS GET through a libcurl that is loaded at run time. get() checks the
 * headers, sets up an easy handle and passes a Transfer to perform(), which drives the handle
 * through a multi handle until it ends. During that loop libcurl calls on_header, on_body and
 * on_progress; they share state with get() and perform() only through the Transfer. A callback can
 * stop the request only by its return value, so it leaves a flag in the Transfer from which get()
 * later picks the error text.
 */
#include "services/updater/http_client.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#include "services/updater/curl_library.hpp"

namespace bw::embedded {
// A size of zero makes trusted_certificates() empty, and get() then leaves libcurl's own
// certificate settings alone.
extern const unsigned char update_trusted_certificates[];
extern const std::size_t update_trusted_certificates_size;
}  // namespace bw::embedded

namespace bw::updater::http {
namespace {

// The library, for the handles' deleters: get() has loaded it before any
// handle is made.
const CurlLibrary& loaded() {
    // Dereferences without a check, which holds only because a handle exists solely after get()
    // has seen curl_library() succeed.
    return **curl_library();
}

struct EasyDeleter {
    void operator()(CURL* handle) const { loaded().easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { loaded().multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { loaded().slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Changes A to Z only and ignores the locale, so header names compare the same on every system.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    // The sizes must be compared first: std::equal takes no end for b and would read past it if a
    // were longer.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// One request's state, handed to the callbacks as their user pointer. It owns only the response;
// the pointers borrow objects that live in get() or its caller until the transfer is over.
struct Transfer {
    const CurlLibrary* api;
    CURL* curl;
    const Request* request;
    const Hooks* hooks;
    Response response;
    // Body bytes of the current read of the connection.
    std::uint64_t chunk_length = 0;
    // This flag and the next tell apart two refusals that look the same to libcurl, since on_body
    // returns 0 for both.
    bool too_large = false;
    bool refused_by_hook = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A status line starts the headers of each answer, redirects and interim
    // answers included; only the last answer's headers are kept.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->response.headers.clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        transfer->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                                std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view chunk(data, size * count);
    if (transfer->hooks->on_body) {
        // The status is otherwise read only once the transfer ends; the reader
        // judges the bytes by the answer they belong to.
        transfer->api->easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE,
                                    &transfer->response.status);
        // Returning fewer bytes than were offered makes libcurl end the transfer with a write
        // error.
        if (!transfer->hooks->on_body(transfer->response, chunk)) {
            transfer->refused_by_hook = true;
            return 0;
        }
        transfer->chunk_length += chunk.size();
        return chunk.size();
    }
    // Checked before appending, so the body never exceeds max_body, though it may reach it
    // exactly. With a limit of 100 and 90 bytes held, a chunk of 10 is kept and one of 11 ends the
    // request.
    if (transfer->response.body.size() + chunk.size() > transfer->request->max_body) {
        transfer->too_large = true;
        return 0;
    }
    transfer->response.body.append(chunk);
    return chunk.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<Transfer*>(user);
    const std::atomic<bool>* cancelled = transfer->hooks->cancelled;
    // A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which get() reports as
    // a cancellation.
    return (cancelled && cancelled->load()) ? 1 : 0;
}

std::string header_line(const std::string& name, const std::string& value) {
    // libcurl drops a header written "Name:" with nothing after it; "Name;"
    // sends it with an empty value.
    if (value.empty())
        return name + ";";
    return name + ": " + value;
}

// Runs the transfer to its end. Each turn lets libcurl read whatever the
// connection holds, then hands the body bytes of that read on as one chunk,
// then waits for the connection (or libcurl's next timer).
Result<CURLcode> perform(Transfer& transfer) {
    Multi multi(transfer.api->multi_init());
    if (!multi)
        return make_error("failed to create an HTTP client");
    if (transfer.api->multi_add_handle(multi.get(), transfer.curl) != CURLM_OK)
        return make_error("failed to start the HTTP request");
    // Must run on each way out once the handle is added, so that the easy handle has left the
    // multi handle before that one is cleaned up.
    const auto detach = [&] { transfer.api->multi_remove_handle(multi.get(), transfer.curl); };

    const Hooks& hooks = *transfer.hooks;
    for (;;) {
        int running = 0;
        CURLMcode status = transfer.api->multi_perform(multi.get(), &running);
        // One multi_perform may call on_body several times. Three calls of 16384 bytes in one turn
        // become a single on_chunk of 49152. After a refusal nothing more is reported.
        if (transfer.chunk_length > 0 && !transfer.refused_by_hook) {
            if (hooks.on_chunk)
                hooks.on_chunk(transfer.response, transfer.chunk_length);
            // Reset even without an on_chunk hook; otherwise the next turn would count these bytes
            // again.
            transfer.chunk_length = 0;
        }
        // Waits at most 1000 ms, so an idle connection still returns to multi_perform, where
        // on_progress can notice a cancellation.
        if (status == CURLM_OK && running > 0)
            status = transfer.api->multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        if (status != CURLM_OK) {
            detach();
            return make_error(transfer.api->multi_strerror(status));
        }
        if (running == 0)
            break;
    }

    std::optional<CURLcode> code;
    int queued = 0;
    // The result is copied out before detach(), because a message does not survive the removal of
    // its handle.
    while (const CURLMsg* message = transfer.api->multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.curl)
            code = message->data.result;
    }
    detach();
    if (!code)
        return make_error("the HTTP request ended without a result");
    return *code;
}

}  // namespace

bool valid_header_name(std::string_view name) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool valid_header_value(std::string_view value) {
    // An empty value passes, and header_line() has a form for it. Bytes from 0x80 up fail whether
    // char is signed or not.
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

bool has_header(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& header) { return same_name(header.first, name); });
}

std::string_view trusted_certificates() {
    // The view points at static data, which is why get() may pass it to libcurl with
    // CURL_BLOB_NOCOPY.
    return {reinterpret_cast<const char*>(embedded::update_trusted_certificates),
            embedded::update_trusted_certificates_size};
}

Result<Response> get(const Request& request, const Hooks& hooks) {
    const auto library = curl_library();
    if (!library)
        return library.error();
    const CurlLibrary& api = **library;
    Easy easy(api.easy_init());
    if (!easy)
        return make_error("failed to create an HTTP client");
    CURL* curl = easy.get();

    List header_list;
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name))
            return make_error(std::string(invalid_header_name));
        if (!valid_header_value(value))
            return make_error(std::string(invalid_header_value));
        // On failure slist_append returns null and leaves the old list intact, still owned by
        // header_list.
        curl_slist* grown = api.slist_append(header_list.get(), header_line(name, value).c_str());
        if (!grown)
            return make_error("out of memory while preparing the request headers");
        // The returned head is usually the pointer already held. Without this release, reset()
        // would free the list it is about to keep.
        static_cast<void>(header_list.release());
        header_list.reset(grown);
    }

    Transfer transfer{&api, curl, &request, &hooks, {}, 0, false, false};
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string user_agent_text(user_agent);
    const std::string_view trusted = trusted_certificates();
    curl_blob trusted_blob{const_cast<char*>(trusted.data()), trusted.size(), CURL_BLOB_NOCOPY};

    // The proxy is the caller's or none: an empty text also turns off the
    // proxy variables of the environment.
    const std::string proxy = request.proxy.value_or("");
    long timeout_ms = 0;
    if (request.timeout) {
        // libcurl reads 0 as "no limit"; a limit of 0 ms is the shortest one.
        const auto count = request.timeout->count();
        // A limit of 0 or less becomes 1 ms, 2500 stays 2500, and a count beyond LONG_MAX is
        // capped to fit the long that libcurl expects.
        timeout_ms = count <= 0 ? 1 : static_cast<long>(std::min<long long>(count, LONG_MAX));
    }

    // The chain stops at the first option the loaded library rejects, and the request is then not
    // sent, so it never runs without the https-only or verification settings.
    const bool set =
        api.easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_USERAGENT, user_agent_text.c_str()) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
        api.easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    if (!set)
        return make_error("the HTTP client does not support a required option");
    if (request.stall_limit &&
        (api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) != CURLE_OK ||
         api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.stall_limit->count())) != CURLE_OK)) {
        return make_error("the HTTP client does not support a required option");
    }
    if (!trusted.empty()) {
        // The built-in certificates, and nothing of the system's, are trusted.
        if (api.easy_setopt(curl, CURLOPT_CAINFO_BLOB, &trusted_blob) != CURLE_OK ||
            api.easy_setopt(curl, CURLOPT_CAPATH, nullptr) != CURLE_OK) {
            return make_error("the HTTP client cannot take the built-in certificates");
        }
    }

    // Two layers of failure: an error here means the loop itself broke, while a CURLcode tells how
    // the request ended.
    auto performed = perform(transfer);
    if (!performed)
        return performed.error();
    const CURLcode code = *performed;
    if (code != CURLE_OK) {
        // The flags come before libcurl's text, which would only speak of a failed write.
        if (transfer.too_large) {
            return make_error("the answer is larger than " + std::to_string(request.max_body) +
                              " bytes");
        }
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return make_error("the request was cancelled");
        if (transfer.refused_by_hook)
            return make_error("the request was ended by its reader");
        // The buffer holds the more detailed text but stays empty when libcurl wrote none; the
        // general text for the code then stands in.
        return make_error(error_text[0] != '\0' ? std::string(error_text)
                                                : std::string(api.easy_strerror(code)));
    }
    // Without an on_body hook the status has not been read until now. A 404 also arrives here as a
    // success, and judging it is left to the caller.
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // The explicit move is needed because a member of a local is not moved by itself on return,
    // and the body may be large.
    return std::move(transfer.response);
}

}  // namespace bw::updater::http
