// Prints, as one JSON object, the scripts the native half evaluates in a page
// for a fixed sequence of events and channel values, so that a test can run
// them against the injected page scripts.
//
//   bw_dump_native_scripts HANDLER_A HANDLER_B CALLBACK CHANNEL

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/channel.hpp"
#include "bridge/events.hpp"
#include "bridge/response.hpp"

namespace {

using bw::bridge::EventTarget;
using nlohmann::json;

// std::stoul throws when the text does not start with a number, and main catches nothing, so a bad
// argument ends the program before any output. The cast keeps the low 32 bits: where unsigned long
// has 64 bits, 4294967297 becomes 1.
std::uint32_t id_argument(const char* text) {
    return static_cast<std::uint32_t>(std::stoul(text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: bw_dump_native_scripts HANDLER_A HANDLER_B CALLBACK CHANNEL\n";
        return 2;
    }
    const std::uint32_t handler_a = id_argument(argv[1]);
    const std::uint32_t handler_b = id_argument(argv[2]);
    const std::uint32_t callback = id_argument(argv[3]);
    const std::uint32_t channel_id = id_argument(argv[4]);

    std::vector<std::string> scripts;
    bw::bridge::PageSinks sinks;
    // The sink appends to the one scripts vector by reference. The listen and emit stages each
    // copy it into out and clear it, or their scripts would turn up again under the next key.
    sinks.add({"main", "main", [&](std::string script) { scripts.push_back(std::move(script)); },
               nullptr});
    json out;

    bw::bridge::Events events(sinks);
    events.listen("main", "deep-link://new-url", EventTarget{EventTarget::Kind::any, ""},
                  handler_a);
    events.listen("main", "deep-link://new-url", EventTarget{EventTarget::Kind::window, "main"},
                  handler_b);
    out["listen"] = scripts;
    scripts.clear();
    events.emit("deep-link://new-url", json::array({"brindlewick://open?x='1'"}));
    out["emit"] = scripts;
    scripts.clear();

    // In the raw string, a\\b stays two backslashes, which is JSON for one. The value thus holds a
    // quote, an escape and a final newline, all of which must survive being put into a script,
    // besides 12000 characters of padding.
    const std::string big =
        R"({"quote":"it's","slash":"a\\b","pad":")" + std::string(12000, 'x') + "\"}\n";
    out["big"] = bw::bridge::callback_script(callback, big);

    auto queue = std::make_shared<bw::bridge::ChannelQueue>();
    {
        const auto sink = sinks.find("main");
        // The block ends the channel's life before scripts is copied, so whatever it evaluates up
        // to and including its destruction is in the dump.
        const bw::bridge::Channel channel(channel_id, sink->eval, queue, sink->current_document());
        channel.send(json{{"n", 1}});
        channel.send_json("\"" + std::string(9000, 'y') + "\"");
        channel.send_bytes({1, 2, 255});
    }
    out["channel"] = scripts;
    out["stored"] = queue->take(0, "main").value().json;
    std::cout << out.dump() << "\n";
    return 0;
}
