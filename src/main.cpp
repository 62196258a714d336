// main.cpp - the program's entry: the console is set up and the run begins. A run that
// fails also shows its line in a message box where nobody would see standard error.
#include "board/board.hpp"
#include "moxi.hpp"
#include "platform/console.hpp"
#include "platform/errline.hpp"

int main(int argc, char** argv) {
    con_init();
    int status = moxi_main(argc, argv);
    con_flush();
    if (status != 0) board_tell_failure(err_last());
    return status;
}
