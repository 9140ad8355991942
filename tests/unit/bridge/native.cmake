brindlewick_unit_test(bridge THREADS
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/args_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/events_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/handlers_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/request_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/resources_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/response_test.cpp
    DEPS brindlewick::bridge
)

# The native half's page scripts, run against the injected page scripts under node.
add_executable(bw_dump_native_scripts ${CMAKE_CURRENT_LIST_DIR}/dump_native_scripts.cpp)
target_link_libraries(bw_dump_native_scripts PRIVATE brindlewick::bridge brindlewick_warnings)
add_test(NAME js.bridge_native_scripts
    COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/native_scripts.test.mjs)
set_tests_properties(js.bridge_native_scripts PROPERTIES
    ENVIRONMENT "BW_DUMP_PAGE_SCRIPTS=$<TARGET_FILE:bw_dump_page_scripts>;BW_DUMP_NATIVE_SCRIPTS=$<TARGET_FILE:bw_dump_native_scripts>"
    LABELS js TIMEOUT 60)
