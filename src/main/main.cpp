// reelsift: the desktop window.
#include "startup.h"

int main(int argc, char** argv) {
    reelsift::run_reelsift(argc, argv);
}
