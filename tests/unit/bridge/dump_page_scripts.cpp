// Prints the page scripts as a JSON array of strings.
//
//   bw_dump_page_scripts INVOKE_KEY [OS_NAME] [--zoom] [--world]
//
// With --world, the array holds the script of the shell's own script world alone.

#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/page_scripts.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bw_dump_page_scripts INVOKE_KEY [OS_NAME] [--zoom]\n";
        return 2;
    }
    bw::bridge::PageScriptOptions options;
    bool world = false;
    options.invoke_key = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--world") {
            world = true;
        } else if (argument == "--zoom") {
            options.zoom_hotkeys = true;
        } else {
            options.os_name = argument;
        }
    }
    const auto scripts = world ? std::vector<std::string>{bw::bridge::message_world_script(options)}
                               : bw::bridge::page_scripts(options);
    std::cout << nlohmann::json(scripts).dump() << "\n";
    return 0;
}
