# Sources of editor/ (the plug-in window and everything it shows), compiled
# into the plug-in's shared code; its folders are include roots.
set(ORVEL_EDITOR_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CQRNGUI.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player/CImageDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player/CPlayerBindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player/CPlayerGUI.cpp)

set(ORVEL_EDITOR_INCLUDE_DIRS
    ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/lookandfeel
    ${CMAKE_CURRENT_LIST_DIR}/player)
