/*
 * Hands the arguments to ProgramStartup::run() and returns its result.
 */
#include "ui/ProgramStartup.h"

int main(int argc, char **argv)
{
    return ProgramStartup::run(argc, argv);
}
