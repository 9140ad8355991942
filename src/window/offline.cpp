#include "window/offline.hpp"

#include "config/embedded_pages.hpp"

namespace bw::window {
namespace {

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            // No mark of the template can appear in a value.
            case '{':
                out += "&#123;";
                break;
            case '}':
                out += "&#125;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void fill(std::string& page, std::string_view mark, const std::string& value) {
    for (auto at = page.find(mark); at != std::string::npos;
         at = page.find(mark, at + value.size())) {
        page.replace(at, mark.size(), value);
    }
}

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

std::chrono::seconds RetrySchedule::next_delay() {
    // 2^6 already passes the longest wait.
    const unsigned shift = m_attempts < 6 ? m_attempts : 6;
    if (m_attempts < 6)
        ++m_attempts;
    const std::chrono::seconds delay = first * (1u << shift);
    return delay < longest ? delay : longest;
}

std::string one_line(std::string_view reason, std::size_t limit) {
    std::string line;
    bool space = false;
    for (char c : reason) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == ' ') {
            space = !line.empty();
            continue;
        }
        if (space)
            line += ' ';
        space = false;
        line += c;
    }
    if (line.size() <= limit)
        return line;
    std::size_t cut = limit;
    while (cut > 0 && continuation(static_cast<unsigned char>(line[cut])))
        --cut;
    line.resize(cut);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + "\xE2\x80\xA6";
}

std::string offline_page(std::string_view reason, std::string_view retry_url) {
    std::string page = config::offline_page_template();
    // The reason goes in last, so that marks inside it stay text.
    fill(page, "{{retry}}", html_escape(retry_url));
    fill(page, "{{reason}}", html_escape(one_line(reason)));
    return page;
}

std::string stopped_page(std::string_view reason, std::string_view reload_url) {
    std::string page = config::stopped_page_template();
    fill(page, "{{reload}}", html_escape(reload_url));
    fill(page, "{{reason}}", html_escape(one_line(reason)));
    return page;
}

}  // namespace bw::window
