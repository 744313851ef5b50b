# Compiler cache, sanitizers and the warning set used by our own targets.

find_program(ORVEL_CCACHE ccache)
if(ORVEL_CCACHE)
    # Paths relative to the parent of the checkout, so that another clone
    # or worktree beside it hits the same cache entries.
    get_filename_component(ORVEL_CCACHE_BASE "${CMAKE_SOURCE_DIR}/.." ABSOLUTE)
    set(ORVEL_CCACHE_LAUNCHER "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${ORVEL_CCACHE_BASE}" "${ORVEL_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${ORVEL_CCACHE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVEL_CCACHE_LAUNCHER})
endif()

if(ORVEL_ASAN AND ORVEL_TSAN)
    message(FATAL_ERROR "ORVEL_ASAN and ORVEL_TSAN cannot be combined")
endif()

# Sanitizers apply to everything, JUCE included, so that reports cover the
# framework code our callbacks run inside.
if(ORVEL_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # JUCE's own leak counts (per class, reported when a binary unloads) and
    # its assertions, which a release build drops, are logged here too.
    add_compile_definitions(JUCE_CHECK_MEMORY_LEAKS=1 JUCE_LOG_ASSERTIONS=1)
endif()

if(ORVEL_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

set(ORVEL_WARNING_FLAGS
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wno-missing-field-initializers)

# For targets made only of our own code.
add_library(orvel_warnings INTERFACE)
target_compile_options(orvel_warnings INTERFACE ${ORVEL_WARNING_FLAGS})

# For targets that also compile JUCE's module sources: the warning set goes on
# our files only; JUCE's code is JUCE's business.
function(orvel_warn_sources)
    set_property(SOURCE ${ARGN} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        APPEND PROPERTY COMPILE_OPTIONS ${ORVEL_WARNING_FLAGS})
endfunction()
