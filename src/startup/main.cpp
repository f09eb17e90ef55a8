#include "startup/startup.h"

int main() { return launcher_main(); }
