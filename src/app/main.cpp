/*
 * Hands the command line to zelvora::run and then reports success.
 */
#include "app/mod.h"

int main(int argc, char** argv) {
    zelvora::run(argc, argv);
    return 0;
}
