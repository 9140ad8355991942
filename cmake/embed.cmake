# Files built into the executable: a small host tool turns each into a C++
# source with its bytes (Brotli-compressed on request).
add_executable(brindlewick_embed ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed.cpp)
target_link_libraries(brindlewick_embed PRIVATE PkgConfig::BROTLI)

# brindlewick_embed(TARGET SYMBOL INPUT [BROTLI])
function(brindlewick_embed target symbol input)
    cmake_parse_arguments(ARG "BROTLI" "" "" ${ARGN})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded/${symbol}.cpp)
    set(flags "")
    if(ARG_BROTLI)
        set(flags --brotli)
    endif()
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded
        COMMAND brindlewick_embed ${output} ${symbol} ${input} ${flags}
        DEPENDS brindlewick_embed ${input}
        COMMENT "Embedding ${input}"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()
