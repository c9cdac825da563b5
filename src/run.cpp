/*
 * Hands the command line to init; main then returns 0.
 */
#include "main.h"

int main(int argc, char** argv) {
    init(argc, argv);
}
