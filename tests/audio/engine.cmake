# The audio engine: mixing, taps, the mix plan protocol and the render thread's pacing.
add_executable(korvo_engine_stall_helper ${CMAKE_CURRENT_LIST_DIR}/engine_stall_helper.cpp)
target_link_libraries(korvo_engine_stall_helper PRIVATE korvo_audio)

korvo_add_test(korvo_audio_engine_tests LABEL audio
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_tap_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/block_mixer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_guard_test.cpp
  LIBS korvo_audio)
target_compile_definitions(korvo_audio_engine_tests PRIVATE
  KORVO_ENGINE_STALL_HELPER="$<TARGET_FILE:korvo_engine_stall_helper>")
add_dependencies(korvo_audio_engine_tests korvo_engine_stall_helper)

# The engine's outputs, played to null sinks of a private PulseAudio daemon.
korvo_add_test(korvo_audio_engine_device_tests LABEL audio
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_engine_devices_test.cpp
  LIBS korvo_audio)
