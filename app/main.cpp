/*
 * Hands the command line to run, which builds and runs the application.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) {
    lumenbrook::app::run(argc, argv);
}
