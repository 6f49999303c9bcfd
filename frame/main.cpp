#include "frame/program.h"

#include <cstdio>
#include <exception>

int main() {
    try {
        return frame::start_program();
    } catch (const std::exception& e) {
        // Not an end of the program's own: the terminal has been handed back on the way here.
        std::fprintf(stderr, "ostrevankalis: internal error: %s\n", e.what());
        return 70;
    }
}
