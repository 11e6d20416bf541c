#include "startup.hpp"

#include <cstdio>
#include <cstdlib>

namespace lumenbrook {

// Placeholder until the window shell lands.
void run(int, char**) {
    std::fputs("LumenBrook: the window shell is not built yet\n", stderr);
    std::exit(1);
}

}  // namespace lumenbrook
