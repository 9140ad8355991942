// Prints the page scripts as a JSON array of strings.
//
//   bw_dump_page_scripts INVOKE_KEY [OS_NAME] [--zoom]

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/page_scripts.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bw_dump_page_scripts INVOKE_KEY [OS_NAME] [--zoom]\n";
        return 2;
    }
    bw::bridge::PageScriptOptions options;
    options.invoke_key = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--zoom") {
            options.zoom_hotkeys = true;
        } else {
            options.os_name = argument;
        }
    }
    std::cout << nlohmann::json(bw::bridge::page_scripts(options)).dump() << "\n";
    return 0;
}
