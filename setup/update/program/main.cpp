/*
 * Passes the command line to UpdateSwapProgram::run() and returns its exit code.
 */
#include "setup/update/UpdateSwapProgram.h"

int main(int argc, char **argv)
{
    return UpdateSwapProgram::run(argc, argv);
}
