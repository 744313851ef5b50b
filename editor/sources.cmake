# Sources of editor/ (the plug-in window and everything it shows), compiled
# into the plug-in's shared code; its folders are include roots.
set(ORVEL_EDITOR_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CLibraryBrowser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/COwnedAlerts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CQRNGUI.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CWebAddress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controls/CKnob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controls/CPlayerKeyboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controls/RFader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lookandfeel/CBuiltInImages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lookandfeel/CLoadingComponent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lookandfeel/CLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lookandfeel/CSpinner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/meters/RLevelMeter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/meters/RLevelMeterDriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/meters/RVUMeter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player/CImageDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player/CPlayerBindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player/CPlayerGUI.cpp)

set(ORVEL_EDITOR_INCLUDE_DIRS
    ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/controls
    ${CMAKE_CURRENT_LIST_DIR}/lookandfeel
    ${CMAKE_CURRENT_LIST_DIR}/meters
    ${CMAKE_CURRENT_LIST_DIR}/player)
