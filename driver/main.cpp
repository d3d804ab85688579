#include "driver/run.h"

int main(int argc, char **argv) { return klimp::main(argc, argv); }
