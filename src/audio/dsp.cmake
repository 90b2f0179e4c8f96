# korvo_audio_dsp: the sinc resampler, device sample formats and conversions, and the audio
# channel every source's sound enters through.
pkg_check_modules(KORVO_PULSE_HEADERS REQUIRED libpulse)

add_library(korvo_audio_dsp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_sample_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sinc_resampler.cpp)
# Only the sample-format header of PulseAudio is used here; the PulseAudio layer links the library.
target_include_directories(korvo_audio_dsp PUBLIC ${KORVO_PULSE_HEADERS_INCLUDE_DIRS})
# korvo_audio_realtime (src/audio/engine.cmake) hands fade completions off the render thread.
target_link_libraries(korvo_audio_dsp PUBLIC korvo_core korvo_audio_realtime)
target_link_libraries(korvo_bench_libs INTERFACE korvo_audio_dsp)

# korvo_bench compares the resampler with libswresample.
if(KORVO_BUILD_BENCH)
  pkg_check_modules(KORVO_SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample libavutil)
  target_link_libraries(korvo_bench_libs INTERFACE PkgConfig::KORVO_SWRESAMPLE)
endif()
