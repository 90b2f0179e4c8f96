# The private PulseAudio daemon of the audio tests and the measuring of what they record.
target_sources(korvo_test_support PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pulse_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stderr_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tone_analysis.cpp)
