# brindlewick_module(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library bw_NAME (alias brindlewick::NAME) whose headers are included
# as "NAME/header.hpp" from src/.
function(brindlewick_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(bw_${name} STATIC ${ARG_SOURCES})
    add_library(brindlewick::${name} ALIAS bw_${name})
    # The modules go into the desktop half, a shared library.
    set_target_properties(bw_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(bw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src
        ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(bw_${name} PUBLIC ${ARG_DEPS} PRIVATE brindlewick_warnings
        ${ARG_PRIVATE_DEPS})
endfunction()

# brindlewick_unit_test(NAME [THREADS] SOURCES ... DEPS ...)
# A GoogleTest executable unit_NAME whose cases ctest lists one by one. THREADS
# marks tests that exercise threads: `scripts/test.sh --tsan` builds them (target
# thread_tests) and runs them under the thread sanitizer.
function(brindlewick_unit_test name)
    cmake_parse_arguments(ARG "THREADS" "" "SOURCES;DEPS" ${ARGN})
    if(ARG_THREADS)
        set_property(GLOBAL APPEND PROPERTY BRINDLEWICK_THREAD_TESTS ${name})
    endif()
    add_executable(unit_${name} ${ARG_SOURCES})
    target_link_libraries(unit_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main
        brindlewick_warnings)
    target_compile_definitions(unit_${name} PRIVATE
        BRINDLEWICK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    gtest_discover_tests(unit_${name} TEST_PREFIX "unit.${name}." DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS unit TIMEOUT 60)
endfunction()

# brindlewick_desktop_half(TARGET): a MODULE library made the desktop half,
# libbrindlewick-desktop.so, exporting only its entry.
function(brindlewick_desktop_half target)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME brindlewick-desktop PREFIX lib
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    # The modules' symbols stay inside: fewer symbols for the loader to look up.
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
endfunction()

# brindlewick_launcher(TARGET DESKTOP): an executable made the launcher of the
# desktop half DESKTOP, which is built with it. It needs only the libraries
# its own code calls, and carries its C++ run-time library, whose loading
# would cost a launch that hands over more than running its code does.
function(brindlewick_launcher target desktop)
    target_link_options(${target} PRIVATE "LINKER:--as-needed")
    if(NOT BRINDLEWICK_SANITIZE)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
    add_dependencies(${target} ${desktop})
endfunction()
