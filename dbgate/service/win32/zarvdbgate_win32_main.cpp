// zarvdbgate.exe: the gateway service under the Windows service host.
#include "dbgate/service/win32/gate_win32.h"

int main() {
    return gateMain();
}
