korvo_add_test(korvo_audio_dsp_tests LABEL audio
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_channel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_channel_drift_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_channel_gain_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_channel_threads_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_format_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sinc_resampler_test.cpp
  LIBS korvo_audio_dsp)
