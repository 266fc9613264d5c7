// The application server program zarvsvr.
#include "server/wiring/server_wiring.h"

int main(int argc, char** argv) {
    return zarvsvrMain(argc, argv);
}
