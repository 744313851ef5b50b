# Sources of engine/dsp (FFT, convolution, distortion), added to orvel_engine.
set(ORVEL_DSP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioFFT.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FFTConvolver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MDistortion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MDspTables.cpp)
