/*
 * Hands the arguments to run_velunor and returns its result as the exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return velunor::run_velunor(argc, argv); }
