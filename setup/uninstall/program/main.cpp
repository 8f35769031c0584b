/*
 * Hands the command line to UninstallProgram::run() and returns its exit code.
 */
#include "setup/uninstall/UninstallProgram.h"

int main(int argc, char **argv)
{
    return UninstallProgram::run(argc, argv);
}
