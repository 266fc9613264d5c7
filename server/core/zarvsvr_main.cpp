// The application server program zarvsvr.
#include "server/core/startup.h"

int main(int argc, char** argv) {
    return zarvsvrMain(argc, argv);
}
