# Sources of editor/ (the plug-in window and everything it shows), compiled
# into the plug-in's shared code; its folders are include roots.
set(ORVEL_EDITOR_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CQRNGUI.cpp)

set(ORVEL_EDITOR_INCLUDE_DIRS
    ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/lookandfeel)
