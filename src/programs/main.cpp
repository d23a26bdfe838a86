#include "programs/gtk_run.h"

int main(int argc, char** argv) {
    zelvora::run(argc, argv);
    return 0;
}
