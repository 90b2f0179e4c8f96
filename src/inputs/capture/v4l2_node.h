#pragma once
// Small helpers over a Video4Linux2 device node. Any thread; each call works on the descriptor it
// is given.

#include <string>

namespace korvo::v4l2 {

// ioctl, repeated while a signal interrupts it; -1 with errno on failure.
int control(int fd, unsigned long request, void* argument);

// Opens the node for streaming without blocking; -1 with errno on failure.
int openNode(const std::string& path);

// True when the node captures single-planar pictures and streams them; card is the driver's name
// for the device.
bool isCaptureNode(int fd, std::string& card);

} // namespace korvo::v4l2
