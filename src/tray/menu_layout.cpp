#include "tray/menu_layout.hpp"

namespace bw::tray {

std::vector<MenuSection> menu_layout(platform::MenuStyle style, const std::string& app_name) {
    const bool mac = style == platform::MenuStyle::macos;
    // Command on macOS, Control elsewhere.
    const std::string cmd = mac ? "<Primary>" : "<Control>";
    const MenuEntry separator{};

    MenuSection app{"app", app_name, {{"about", "About " + app_name, ""}, separator}};
    app.entries.insert(app.entries.end(),
                       {{"clear_data", "&Clear Data and Restart\xE2\x80\xA6", ""}, separator});
    if (mac)
        app.entries.insert(app.entries.end(), {{"services", "Services", ""}, separator});
    app.entries.push_back({"hide", "Hide " + app_name, mac ? cmd + "h" : ""});
    if (mac)
        app.entries.push_back({"hide_others", "Hide Others", "<Alt>" + cmd + "h"});
    app.entries.insert(app.entries.end(), {separator, {"quit", "Quit " + app_name, cmd + "q"}});

    MenuSection file{
        "file",
        "File",
        {{"print", "&Print…", cmd + "p"}, separator, {"close_window", "C&lose Window", cmd + "w"}}};
    MenuSection edit{"edit",
                     "Edit",
                     {{"undo", "Undo", cmd + "z"},
                      {"redo", "Redo", "<Shift>" + cmd + "z"},
                      separator,
                      {"cut", "Cu&t", cmd + "x"},
                      {"copy", "&Copy", cmd + "c"},
                      {"paste", "&Paste", cmd + "v"},
                      {"select_all", "Select &All", cmd + "a"},
                      separator,
                      {"find", "&Find…", cmd + "f"}}};
    MenuSection view{"view",
                     "View",
                     {{"reload", "Reload", cmd + "r", {"F5"}},
                      {"force_reload", "Force Reload", "<Shift>" + cmd + "r"},
                      separator,
                      {"zoom_in", "Zoom &In", cmd + "plus", {cmd + "equal", cmd + "KP_Add"}},
                      {"zoom_out", "Zoom &Out", cmd + "minus", {cmd + "KP_Subtract"}},
                      {"actual_size", "&Actual Size", cmd + "0", {cmd + "KP_0"}},
                      separator,
                      {"toggle_fullscreen", "Toggle Full Screen",
                       mac ? "<Control>" + cmd + "f" : "<Control><Super>f",
                       mac ? std::vector<std::string>{} : std::vector<std::string>{"F11"}}}};
    MenuSection window{"window",
                       "Window",
                       {{"minimize", "&Minimize", mac ? cmd + "m" : ""},
                        {"zoom", mac ? "Zoom" : "Ma&ximize", ""},
                        separator,
                        {"close_window", "C&lose Window", cmd + "w"}}};

    std::vector<MenuSection> bar = {app, file, edit, view, window};
    if (mac)
        bar.push_back({"help", "Help", {}});
    return bar;
}

}  // namespace bw::tray
