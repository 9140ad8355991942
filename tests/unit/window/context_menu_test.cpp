/*
 * Runs whole context menus through the filter and compares the fate given to each entry. Menu and
 * expected fates are parallel lists, so an entry's fate sits at the same position as the entry.
 * Most rows use the default options, and one turns the inspector on.
 */
#include "window/context_menu.hpp"

#include <gtest/gtest.h>

namespace bw::window {
namespace {

using A = platform::ContextMenuAction;
using F = platform::ContextMenuFate;

struct Case {
    const char* what;
    std::vector<A> menu;
    std::vector<F> expected;
    // Passed to the filter as its option. Left false, the inspect entry is dropped even where the
    // engine offers it.
    bool inspector = false;
};

// A separator survives only between two kept entries, and a run of them shrinks to the last. In
// the collapsing row, copy and select_all stay with two separators and a dropped reload between
// them: the first separator goes, the second stays, and those at either end go too.
TEST(ContextMenu, an_apps_menu_keeps_editing_and_copying_and_drops_browsing) {
    const Case cases[] = {
        {"a link",
         {A::open_link, A::open_link_in_new_window, A::download_link, A::copy_link, A::separator,
          A::inspect_element},
         {F::open_link_here, F::drop, F::keep, F::keep, F::drop, F::drop}},
        {"the page: nothing is left",
         {A::go_back, A::go_forward, A::stop, A::reload, A::separator, A::inspect_element},
         {F::drop, F::drop, F::drop, F::drop, F::drop, F::drop}},
        {"a misspelled word in a field",
         {A::spelling_guess, A::spelling_guess, A::separator, A::ignore_spelling, A::learn_spelling,
          A::separator, A::cut, A::copy, A::paste, A::delete_selection, A::separator, A::select_all,
          A::separator, A::insert_emoji, A::input_methods, A::unicode},
         {F::keep, F::keep, F::keep, F::keep, F::keep, F::keep, F::keep, F::keep, F::keep, F::keep,
          F::keep, F::keep, F::keep, F::keep, F::keep, F::keep}},
        {"an image inside a link",
         {A::open_link, A::open_link_in_new_window, A::download_link, A::copy_link, A::separator,
          A::open_image_in_new_window, A::download_image, A::copy_image, A::copy_image_address},
         {F::open_link_here, F::drop, F::keep, F::keep, F::keep, F::drop, F::keep, F::keep,
          F::keep}},
        {"separators around dropped items collapse",
         {A::separator, A::go_back, A::separator, A::copy, A::separator, A::reload, A::separator,
          A::select_all, A::separator, A::stop},
         {F::drop, F::drop, F::drop, F::keep, F::drop, F::drop, F::keep, F::keep, F::drop,
          F::drop}},
        {"media and frames open no window of the engine's",
         {A::media_item, A::open_media_in_new_window, A::download_media, A::separator,
          A::open_frame_in_new_window, A::other},
         {F::keep, F::drop, F::keep, F::keep, F::drop, F::keep}},
        {"a development build keeps the inspector",
         {A::reload, A::separator, A::inspect_element},
         {F::drop, F::drop, F::keep},
         true},
    };
    for (const Case& c : cases) {
        // The fates are compared as a whole list, so a missing or extra fate fails the row as well
        // as a wrong one.
        EXPECT_EQ(filter_context_menu(c.menu, {c.inspector}), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace bw::window
