#pragma once

// The privileged side of an update: what `brindlewick-update-helper` does
// when pkexec runs it for a user who may not replace the bundle. It trusts
// nothing the user can still change: it reads the package and its signature
// from its standard input, checks them with the key built into it, unpacks
// beside the bundle it lives in and swaps with renames.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "services/updater/signature.hpp"
#include "support/result.hpp"

namespace bw::updater {

// The helper's file name in the bundle folder.
inline constexpr std::string_view update_helper_name = "brindlewick-update-helper";

inline constexpr std::string_view helper_unsafe_folder =
    "The application folder or a folder above it may be changed by another user";
inline constexpr std::string_view helper_unversioned_package =
    "The update helper installs only packages whose signature names their version";
inline constexpr std::string_view helper_not_newer =
    "The update package is not newer than the installed version";
inline constexpr std::string_view helper_bad_input =
    "The update helper expects the signature, a line break and the package on its input";

// The helper's arguments after the program name: the offered version, then
// the platform keys the offer stands for.
std::vector<std::string> helper_arguments(const Offer& offer);
Result<Offer> read_helper_arguments(const std::vector<std::string>& arguments);

// What the helper reads on its input: the Base64 signature, a line break, and
// the package.
std::string helper_input_head(std::string_view signature_base64);

// Replaceable steps, so that a failure can be made to happen.
struct HelperSteps {
    // Exchanges two directories atomically; the default is renameat2 with
    // RENAME_EXCHANGE. A file system that cannot gives EINVAL, and the swap
    // is then made of plain renames.
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>
        exchange{};
    // Moves a directory; the default is rename(2).
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>
        rename{};
};

// Reads the input from `input` (to its end, at most a package's limit),
// verifies the package with `public_key` and the offer, refuses it unless
// its signed comment names a version newer than `installed_version` (the
// version the helper was built with, which is the bundle's: the helper
// lives in the bundle it replaces), unpacks it into a new
// folder beside `bundle` and puts that folder in place of `bundle`. `bundle`
// must hold the bundle marker, and it and every folder above it must be
// changeable by no user but root and the caller (a sticky folder such as
// /tmp counts as safe). On failure the old bundle stays or is put back, and
// no new folder is left beside it.
Result<void> run_update_helper(int input, const std::filesystem::path& bundle,
                               std::string_view public_key, const Offer& offer,
                               std::string_view installed_version, const HelperSteps& steps = {});

}  // namespace bw::updater
