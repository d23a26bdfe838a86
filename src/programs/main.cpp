/*
 * Runs the program; a start that cannot take the instance lock exits with 0.
 */
#include "programs/gtk_run.h"

int main(int argc, char** argv) {
    zelvora::programs::run(argc, argv);
    return 0;
}
