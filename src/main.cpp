// main.cpp - the program's entry: the console is set up and the run begins.
#include "moxi.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
    con_init();
    int status = moxi_main(argc, argv);
    con_flush();
    return status;
}
