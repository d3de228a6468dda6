/*
 * Passes the command line to RunApplication and returns its result as exit code.
 */
#include "Application.h"

int main(int argc, char** argv)
{
    return palaver::RunApplication(argc, argv);
}
