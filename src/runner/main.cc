// The desktop program: TAVRIO QEL in one GTK application window.

#include "app.h"

int main(int argc, char* argv[]) { return qel::App::main(argc, argv); }
