# The PulseAudio layer and audio-device capture, each test against a daemon of its own.
korvo_add_test(korvo_pulse_tests LABEL audio
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_capture_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pulse_endpoints_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pulse_playback_test.cpp
  LIBS korvo_pulse)
