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

// `note`, when given, is told the empty text right after the closed combo is drawn, and each item's choice
// ("Off" for none, "@default", or the device id) right after that item, so that the caller can
// keep where they were drawn.
void devicePicker(const std::vector<AudioDeviceInfo>& devices, const char* label, const char* comboId,
                  const std::string& choice, bool offerOff, const std::function<void(const std::string&)>& pick,
                  const std::function<void(const std::string&)>& note = {});

} // namespace korvo::ui
