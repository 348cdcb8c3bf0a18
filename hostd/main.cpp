/*
 * Hands the arguments and the exit status through to vesk::hostd::main.
 */
#include "hostd/Hostd.h"

int main(int argc, char** argv) {
    return vesk::hostd::main(argc, argv);
}
