# The updater's pieces that verify and install a downloaded package, a library
# of their own so that they build and test without the rest of the service.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(LibArchive REQUIRED)

brindlewick_module(updater_install
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
        ${CMAKE_CURRENT_LIST_DIR}/signature.cpp
        ${CMAKE_CURRENT_LIST_DIR}/download.cpp
        ${CMAKE_CURRENT_LIST_DIR}/package.cpp
        ${CMAKE_CURRENT_LIST_DIR}/install.cpp
    DEPS brindlewick::support nlohmann_json::nlohmann_json
    PRIVATE_DEPS PkgConfig::SODIUM LibArchive::LibArchive
)
