#pragma once
// One labelled row that picks a sound card: an endpoint id, "@default" for the system's default,
// or the empty text for none ("Off", offered for the cue only). UI thread, inside a window.

#include "audio/audio_endpoints.h"

#include <functional>
#include <string>
#include <vector>

namespace korvo::ui {

// What the closed picker shows: "Off" for an empty choice where Off is offered, the listed name of
// the chosen device (its id when it is no longer listed), else "System Default".
std::string devicePickerPreview(const std::vector<AudioDeviceInfo>& devices, const std::string& choice,
                                bool offerOff);

void devicePicker(const std::vector<AudioDeviceInfo>& devices, const char* label, const char* comboId,
                  const std::string& choice, bool offerOff, const std::function<void(const std::string&)>& pick);

} // namespace korvo::ui
