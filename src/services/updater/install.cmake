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
        ${CMAKE_CURRENT_LIST_DIR}/update_helper.cpp
    DEPS brindlewick::support nlohmann_json::nlohmann_json
    PRIVATE_DEPS PkgConfig::SODIUM LibArchive::LibArchive
)

# brindlewick_update_helper(TARGET KEY_TEXT): the helper pkexec runs, with the
# update signing key KEY_TEXT (Base64 of a minisign public key) built in.
function(brindlewick_update_helper target key_text)
    if(NOT key_text MATCHES "^[A-Za-z0-9+/]+=*$")
        message(FATAL_ERROR "${target}: the update key must be Base64 text")
    endif()
    add_executable(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/update_helper_main.cpp)
    target_link_libraries(${target} PRIVATE brindlewick::updater_install brindlewick_warnings)
    target_compile_definitions(${target} PRIVATE BRINDLEWICK_HELPER_PUBKEY="${key_text}"
        BRINDLEWICK_HELPER_VERSION="${PROJECT_VERSION}")
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

# The helper's version is the bundle's: the one the configuration record
# carries, which must be the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/config/context.hpp config_version_line
    REGEX "std::string version = \"[^\"]*\";")
if(NOT config_version_line MATCHES "\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "src/config/context.hpp's version differs from the project's ${PROJECT_VERSION}")
endif()

file(READ ${BRINDLEWICK_UPDATE_PUBKEY} helper_key_text)
string(STRIP "${helper_key_text}" helper_key_text)
brindlewick_update_helper(brindlewick-update-helper "${helper_key_text}")

# The test builds' helper trusts a key of their own, made once per build
# folder, whose secret half signs the packages its tests install.
if(BRINDLEWICK_TESTS)
    set(BRINDLEWICK_TEST_UPDATE_KEY_DIR ${PROJECT_BINARY_DIR}/test-update-key
        CACHE INTERNAL "Key pair the test update helper trusts")
    if(NOT EXISTS ${BRINDLEWICK_TEST_UPDATE_KEY_DIR}/key.pub)
        file(MAKE_DIRECTORY ${BRINDLEWICK_TEST_UPDATE_KEY_DIR})
        execute_process(
            COMMAND minisign -G -W -p ${BRINDLEWICK_TEST_UPDATE_KEY_DIR}/key.pub
                    -s ${BRINDLEWICK_TEST_UPDATE_KEY_DIR}/key.sec
            OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE made)
        if(NOT made EQUAL 0)
            message(FATAL_ERROR "minisign could not make the test update key (scripts/setup.sh)")
        endif()
    endif()
    execute_process(COMMAND base64 -w0 ${BRINDLEWICK_TEST_UPDATE_KEY_DIR}/key.pub
        OUTPUT_VARIABLE test_key_text OUTPUT_STRIP_TRAILING_WHITESPACE)
    brindlewick_update_helper(brindlewick_test_update_helper "${test_key_text}")
endif()
