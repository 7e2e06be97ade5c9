// Starting another program, the way a double click starts the editor.
#pragma once

#include <string>

// Starts the program at Path with no arguments, without a shell (blanks or
// quotes in the path are just part of the name) and without waiting for it.
// Answers whether it was started.
bool StartProgram(const std::string& Path);
