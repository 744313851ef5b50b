# How our targets use Debian's JUCE.
#
# JUCE modules are source libraries: whoever links a module compiles it. So
# JUCE is compiled exactly once per final binary:
#   - the plug-in's shared code compiles every module it needs;
#   - headless executables (engine tests, tools, benchmarks) link
#     orvel_juce_headless, the non-GUI modules compiled once;
#   - the engine library itself compiles no JUCE code, it only sees the
#     headers (orvel_juce_headers), so both kinds of binary can link it.

# Settings every JUCE build of ours shares. Debian's JUCE takes zlib, libpng
# and libjpeg from the system; the codecs we do not use are switched off.
pkg_check_modules(ORVEL_SYSTEM_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)

add_library(orvel_juce_config INTERFACE)
target_compile_definitions(orvel_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_link_libraries(orvel_juce_config INTERFACE PkgConfig::ORVEL_SYSTEM_IMAGE_LIBS)

# Headers and definitions of the non-GUI modules, without their sources.
add_library(orvel_juce_headers INTERFACE)
target_include_directories(orvel_juce_headers INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(orvel_juce_headers INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    LINUX=1
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_events=1
    JUCE_MODULE_AVAILABLE_juce_data_structures=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1)
target_link_libraries(orvel_juce_headers INTERFACE orvel_juce_config)

# The non-GUI modules compiled once, for headless executables.
add_library(orvel_juce_headless STATIC)
target_link_libraries(orvel_juce_headless
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
    PUBLIC
        orvel_juce_config
        juce::juce_recommended_config_flags)
target_compile_definitions(orvel_juce_headless PUBLIC
    JUCE_MODULE_AVAILABLE_juce_audio_formats=1)
target_include_directories(orvel_juce_headless INTERFACE
    $<TARGET_PROPERTY:orvel_juce_headless,INCLUDE_DIRECTORIES>)
target_compile_definitions(orvel_juce_headless INTERFACE
    $<TARGET_PROPERTY:orvel_juce_headless,COMPILE_DEFINITIONS>)
set_target_properties(orvel_juce_headless PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# Debian's fst-dev provides the VST 2 interface under its own names; the shim
# folder maps the header paths JUCE expects onto it and fixes two structure
# sizes (see cmake/vst2-shim/OrvelFstShim.h).
set(ORVEL_VST2_SHIM_DIR "${CMAKE_CURRENT_LIST_DIR}/vst2-shim")
