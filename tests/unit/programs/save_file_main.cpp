// Saves standard input to the path given as the only argument through the
// save_file command and prints the answer: "null" or the failure message.
// The unit tests run it as another user to see what that user's save does.
#include "support/fake_app.hpp"

#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " PERCENT-ENCODED-PATH < BYTES\n";
        return 2;
    }
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(std::cin), {}};
    lumenbrook::testing::FakeApp app;
    auto answer = lumenbrook::testing::invoke_binary(app, "save_file", bytes, {{"x-lumenbrook-path", argv[1]}});
    std::cout << (answer.kind == lumenbrook::testing::CapturedAnswer::Kind::Failure ? answer.message() : answer.text);
    return 0;
}
