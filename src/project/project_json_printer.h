#pragma once
// Prints a JSON value in the layout of Korvo's show files. Pure functions; any thread.
//
// Every byte is fixed, so that a show saved twice gives the same file: two spaces per level,
// " : " between key and value, keys in byte order, an empty container as its brackets around an
// empty line, slashes escaped, non-ASCII text as raw UTF-8 (malformed sequences become U+FFFD),
// and numbers in the shortest form that reads back exactly, whatever the process locale.

#include "project/project_document.h"

#include <string>
#include <string_view>

namespace korvo {

std::string dumpProjectJson(const project::Json& value); // no line end after the last brace

namespace project {

void appendProjectJson(std::string& out, const Json& value, int depth);
void appendJsonString(std::string& out, std::string_view text);
// A NaN or an infinity is written as 0; an integral value below 1e15 as plain digits.
void appendJsonDouble(std::string& out, double value);

} // namespace project
} // namespace korvo
