# korvo_pulse: the sound server layer (endpoints, playback and record streams) over PulseAudio,
# and the recording of capture devices.
pkg_check_modules(KORVO_LIBPULSE REQUIRED IMPORTED_TARGET libpulse)

add_library(korvo_pulse STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_endpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_playback_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_record_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_stream_watch.cpp)
# korvo_audio_realtime (src/audio/engine.cmake): the thread guard and best-effort thread priority.
target_link_libraries(korvo_pulse PUBLIC korvo_audio_dsp korvo_audio_realtime korvo_core PkgConfig::KORVO_LIBPULSE)
target_link_libraries(korvo_bench_libs INTERFACE korvo_pulse)
