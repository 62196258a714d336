// errline.hpp - the one way a line reaches standard error. Every layer that has something
// to tell the user in English (the reason a run failed, a driver's note) writes it here,
// so that one rule for control characters holds and the tests capture every line.
#pragma once
#include <string>

// Writes "moxi: NAME: text" as one line on standard error (NAME left out when empty),
// after the console text written so far. Control characters (a name or a value from
// outside) are shown as '?', so nothing can send escape sequences to a terminal.
void err_say(const std::string& name, const std::string& text);
// Writes text made of whole lines, each ending in a line break, on standard error as it
// stands (the usage and version texts), with the same rule for every control character
// but the line breaks.
void err_block(const std::string& text);
// The last line written (without its newline), "" before the first.
const std::string& err_last();
// For tests: collect the lines in *sink instead (null: standard error again).
void err_capture(std::string* sink);
