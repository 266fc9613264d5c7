/*
 * Hands the process arguments to cgiMain and returns its result as exit status.
 */
#include "frontends/cgi/zarvel.h"

int main(int argc, char** argv) {
    return zfe::cgiMain(argc, argv);
}
