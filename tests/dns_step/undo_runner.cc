// dns_undo_runner SESSION_DIR: the helper's undo on its own, for the tests
// that run it inside a DNS sandbox.
#include "session_undo.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    qel::vpn_helper::undoSession(argv[1]);
    return 0;
}
