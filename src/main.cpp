// main.cpp - the program's entry: the console is set up and the run begins. A run that
// fails also shows its line in a message box where nobody would see standard error. No
// exception leaves main: the run ends every one it meets as a memory shortage, and one
// that escapes even that (the console's own set-up, say) ends the same way here, as far
// as the console can still write.
#include "board/board.hpp"
#include "moxi.hpp"
#include "msg.hpp"
#include "platform/console.hpp"
#include "platform/errline.hpp"

int main(int argc, char** argv) {
    try {
        con_init();
        int status = moxi_main(argc, argv);
        con_flush();
        if (status != 0) board_tell_failure(err_last());
        return status;
    } catch (...) {
        try {
            con_text(m_nomem);
            err_say("", "not enough memory (an allocation failed)");
        } catch (...) {
        }
        return 1;
    }
}
