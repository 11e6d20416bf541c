#include "app/startup.hpp"

int main(int argc, char** argv) {
    lumenbrook::run(argc, argv);
}
