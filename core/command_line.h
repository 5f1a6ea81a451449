#pragma once
// The program's command-line arguments in UTF-8, the same way on every platform.

#include <string>
#include <vector>

namespace mardevin {

// The arguments after the program's name, in UTF-8: on Windows from the UTF-16 command
// line (argv there is in the ANSI code page, which cannot hold every name), elsewhere argv
// as given.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace mardevin
