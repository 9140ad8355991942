/*
 * Builds the local notice pages and spaces out the attempts to reach the hosted page again. A page
 * starts as a template whose marks are filled one after another. Outside texts are escaped first,
 * and the reason is also squeezed into one short line. The retry schedule is separate and keeps
 * nothing but a capped count of attempts.
 */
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

// The search resumes behind the inserted value, so a value that contains the mark itself cannot
// make the loop endless.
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
    // The count stops at 6, so it cannot overflow however long the page stays away. The waits are
    // 1, 2, 4, 8, 16 and 32 seconds, then 64 cut to 60.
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
            // A gap is only remembered here and written before the next visible character. So "\n
            // a\t\n b " becomes "a b", with no space at either end.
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
    // `cut` is a byte position; it moves back while the byte there continues a UTF-8 character, so
    // that none is split.
    std::size_t cut = limit;
    while (cut > 0 && continuation(static_cast<unsigned char>(line[cut])))
        --cut;
    line.resize(cut);
    // The cut may fall just behind a word, and the ellipsis should not follow a space.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    // These three bytes are "…" in UTF-8.
    return line + "\xE2\x80\xA6";
}

namespace {

// The built-in notice: a heading, the reason and one button to `address`.
// The page's own words go in first; the outside texts are escaped, marks
// included, so that nothing they hold is taken for a mark.
std::string notice_page(const std::string& heading, const std::string& action,
                        const std::string& label, std::string_view reason,
                        std::string_view address) {
    std::string page = config::notice_page_template();
    fill(page, "{{heading}}", heading);
    fill(page, "{{action}}", action);
    fill(page, "{{label}}", label);
    fill(page, "{{address}}", html_escape(address));
    // Shortened before escaping: the other way round, the cut could fall inside an entity such as
    // "&amp;" and leave a broken piece.
    fill(page, "{{reason}}", html_escape(one_line(reason)));
    return page;
}

}  // namespace

std::string offline_page(std::string_view reason, std::string_view retry_url) {
    return notice_page("Brindlewick cannot be reached", "retry", "Retry", reason, retry_url);
}

std::string stopped_page(std::string_view reason, std::string_view reload_url) {
    return notice_page("Brindlewick stopped unexpectedly", "reload", "Reload", reason, reload_url);
}

}  // namespace bw::window
