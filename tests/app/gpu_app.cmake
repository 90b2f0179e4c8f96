# The GPU (headless, on Mesa through EGL); the window, its loop and the hand-off between
# instances, the window ones under a private Xvfb.
korvo_add_test(korvo_gpu_tests LABEL core
  SOURCES gpu_test.cpp
  LIBS korvo_gpu)

if(TARGET korvo_app)
  korvo_add_test(korvo_app_tests LABEL core
    SOURCES app_core_test.cpp desktop_dpi_test.cpp handoff_test.cpp window_gpu_test.cpp window_loop_test.cpp
            x11_probe.cpp
    LIBS korvo_app)
endif()

# The korvo program itself (not built in every configuration) in its window under Xvfb.
if(TARGET korvo)
  pkg_check_modules(TEST_X11 REQUIRED IMPORTED_TARGET x11)
  korvo_add_test(korvo_window_tests LABEL core
    SOURCES app_window_test.cpp x11_probe.cpp
    LIBS korvo_app PkgConfig::TEST_X11)
  korvo_add_test(korvo_instance_tests LABEL core
    SOURCES korvo_instance_test.cpp x11_probe.cpp
    LIBS korvo_core PkgConfig::TEST_X11)
  target_compile_definitions(korvo_instance_tests PRIVATE KORVO_EXECUTABLE="$<TARGET_FILE:korvo>")
  add_dependencies(korvo_instance_tests korvo)
endif()
