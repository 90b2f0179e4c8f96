# The GPU, the window, the main loop and the process entry.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)

add_library(korvo_gpu STATIC gpu.cpp)
target_link_libraries(korvo_gpu PUBLIC korvo_core PkgConfig::EPOXY)
target_link_libraries(korvo_bench_libs INTERFACE korvo_gpu)
