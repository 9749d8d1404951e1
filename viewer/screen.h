// The terminal side of the viewer: draws a View with ncurses and turns keys
// into its moves.
#ifndef JW_VIEWER_SCREEN_H
#define JW_VIEWER_SCREEN_H

#include <string>

#include "document.h"

namespace jwview {

// Runs the viewer on the terminal until the user quits or a signal ends it;
// returns the exit status (0, or 128 + the signal). name is the file's name as
// shown on the status line, codePage the code page its text is read in.
int runScreen(Document &doc, const std::string &name, const std::string &codePage);

}  // namespace jwview

#endif
