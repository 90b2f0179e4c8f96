# The GPU, the window, the main loop and the process entry.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

add_library(korvo_gpu STATIC gpu.cpp)
target_link_libraries(korvo_gpu PUBLIC korvo_core PkgConfig::EPOXY)

add_library(korvo_app STATIC
  app.cpp
  app_core.cpp
  desktop_dpi.cpp
  loop_wait.cpp
  quit_signals.cpp
  sdl_main_window.cpp
  sdl_message_box.cpp
  single_instance.cpp
  window_placement.cpp)
target_link_libraries(korvo_app PUBLIC korvo_gpu korvo_ui korvo_audio PkgConfig::SDL2 PkgConfig::X11)
# The start-up benchmark opens its window on the tests' private Xvfb.
target_link_libraries(korvo_bench_libs INTERFACE korvo_gpu korvo_app korvo_test_support)

if(KORVO_BUILD_APP)
  add_executable(korvo main.cpp)
  target_link_libraries(korvo PRIVATE korvo_app)
endif()
