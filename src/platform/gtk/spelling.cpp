/*
 * Turns on spell checking in a web context for those of the wanted languages that have an Enchant
 * dictionary, and returns the rest. The library is opened at run time, so a system without it gets
 * an error instead of a program that cannot start.
 */
#include "platform/gtk/spelling.hpp"

#include <dlfcn.h>

namespace bw::platform::gtk {
namespace {

// The few calls of Enchant's C interface that say whether a dictionary is
// installed. The engine loads the same library for its own checks.
struct Enchant {
    using Init = void* (*)();
    using Free = void (*)(void*);
    using Exists = int (*)(void*, const char*);

    void* library = nullptr;
    Init broker_init = nullptr;
    Free broker_free = nullptr;
    Exists dict_exists = nullptr;

    // Closing the library makes the pointers above invalid, so no call may go through them
    // afterwards.
    ~Enchant() {
        if (library)
            dlclose(library);
    }
};

// On failure the handle may already be set; the Enchant destructor closes it, so the early returns
// need no clean-up.
Result<void> load(Enchant& enchant) {
    enchant.library = dlopen("libenchant-2.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!enchant.library)
        return make_error("the Enchant library is not installed");
    enchant.broker_init =
        reinterpret_cast<Enchant::Init>(dlsym(enchant.library, "enchant_broker_init"));
    enchant.broker_free =
        reinterpret_cast<Enchant::Free>(dlsym(enchant.library, "enchant_broker_free"));
    enchant.dict_exists =
        reinterpret_cast<Enchant::Exists>(dlsym(enchant.library, "enchant_broker_dict_exists"));
    if (!enchant.broker_init || !enchant.broker_free || !enchant.dict_exists)
        return make_error("the Enchant library lacks the calls it should have");
    return success();
}

}  // namespace

Result<std::vector<std::string>> check_spelling(WebKitWebContext* context,
                                                const std::vector<std::string>& languages) {
    Enchant enchant;
    if (auto loaded = load(enchant); !loaded)
        return loaded.error();
    void* broker = enchant.broker_init();
    if (!broker)
        return make_error("Enchant could not start");
    std::vector<std::string> found;
    std::vector<std::string> missing;
    // Each language lands in exactly one list, in the order given. If only the first of two has a
    // dictionary, the first is enabled and the second returned.
    for (const std::string& language : languages) {
        (enchant.dict_exists(broker, language.c_str()) ? found : missing).push_back(language);
    }
    enchant.broker_free(broker);
    // When nothing was found, the context keeps the settings it had.
    if (!found.empty()) {
        // These pointers borrow from `found`, which must stay unchanged until the call below is
        // done.
        std::vector<const char*> names;
        for (const std::string& language : found)
            names.push_back(language.c_str());
        // The engine finds the end of the list by this null.
        names.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(context, names.data());
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
    }
    // An empty list means that no requested language lacks a dictionary.
    return missing;
}

}  // namespace bw::platform::gtk
