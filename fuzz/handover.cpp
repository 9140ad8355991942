// Hand-over messages that a later launch sends over the socket. The reader
// takes only UTF-8, never reports more arguments than the NUL-separated
// pieces of the message, and a message it reads (with a working directory
// free of NUL) is exactly what the writer makes of the result. The other way,
// what the writer makes of a directory and arguments reads back as them.

#include <algorithm>

#include "check.hpp"
#include "services/single_instance/handover.hpp"
#include "support/utf8.hpp"

namespace si = bw::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message = bw::fuzz::text_of(data, size);
    const auto handover = si::decode(message);
    FUZZ_CHECK(handover.has_value() == bw::utf8::is_valid(message));
    if (handover) {
        const auto pieces =
            static_cast<std::size_t>(std::count(message.begin(), message.end(), '\0')) + 1;
        FUZZ_CHECK(!handover->arguments.empty());
        FUZZ_CHECK(handover->arguments.size() <= pieces);
        const bool has_separator = message.find(std::string_view("\0\0", 2)) != message.npos;
        if (!has_separator) {
            FUZZ_CHECK(handover->working_directory.empty());
            FUZZ_CHECK(handover->arguments == std::vector<std::string>{""});
        } else if (handover->working_directory.find('\0') == std::string::npos) {
            FUZZ_CHECK(si::encode(handover->working_directory, handover->arguments,
                                  handover->launch) == message);
        }
    }

    // The writer's side: lines are the working directory and the arguments;
    // whatever they hold, the message reads back as the writer promised.
    std::string_view rest = message;
    const std::string_view directory = bw::fuzz::take_line(rest);
    std::vector<std::string> arguments;
    while (!rest.empty())
        arguments.emplace_back(bw::fuzz::take_line(rest));
    if (arguments.empty())
        arguments.emplace_back();
    // The writer always carries the launch tokens, so that arguments that
    // look like them stay arguments.
    const bw::platform::LaunchTokens launch{std::string(directory), "token"};
    const std::string sent = si::encode(directory, arguments, launch);
    const auto received = si::decode(sent);
    FUZZ_CHECK(received.has_value());
    const bool directory_sent =
        bw::utf8::is_valid(directory) && directory.find('\0') == std::string_view::npos;
    FUZZ_CHECK(received->working_directory == (directory_sent ? directory : std::string_view()));
    FUZZ_CHECK(received->launch.has_value());
    FUZZ_CHECK(received->launch->startup_id ==
               (si::launch_token_valid(directory) ? directory : std::string_view()));
    FUZZ_CHECK(received->launch->activation_token == "token");
    if (std::none_of(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return a.find('\0') != std::string::npos; })) {
        FUZZ_CHECK(received->arguments.size() == arguments.size());
        for (std::size_t i = 0; i < arguments.size(); ++i)
            FUZZ_CHECK(received->arguments[i] == bw::utf8::make_valid(arguments[i]));
    }
    return 0;
}
