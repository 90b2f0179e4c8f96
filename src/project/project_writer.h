#pragma once
// Turns a project document into the JSON value of a show file. Pure functions; any thread.
//
// Absent optionals are left out, and so are empty window maps, an empty "windows", MIDI members
// whose key does not begin with "midi" and unknown keys that clash with a written one; nothing
// else of the record is dropped.

#include "project/project_document.h"

namespace korvo {

project::Json writeProjectDocument(const ProjectDocument& document);

namespace project {

Json keyingToJson(const SavedKeying& keying);
Json pipToJson(const SavedPip& pip);
Json keyListToJson(const KeyList& keys); // an empty entry becomes null

} // namespace project
} // namespace korvo
