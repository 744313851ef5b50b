# Sources of engine/dsp (FFT, convolution, distortion), added to orvel_engine.
set(ORVEL_DSP_SOURCES)
