// Loading the sketch as docs/serial-bridge.md says: the documented avrdude command, run against a
// simulated Uno whose chip holds only Debian's Optiboot, over the board's serial line; then the
// sketch it loaded drives a session of the program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_protocol.h"
#include "program_steps.h"
#include "session.h"
#include "simulated_board.h"

namespace {

using namespace program_steps;
using bridge_test::SimulatedBoard;
using testing_support::Session;
using Ms = std::chrono::milliseconds;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Debian's Optiboot as the chip can hold it (see bridge_faults_test.cpp).
std::string bootloader() {
    SimulatedBoard shipped({"", VELKOR_OPTIBOOT_HEX, "", SimulatedBoard::Line::direct});
    return shipped.error().empty() ? VELKOR_OPTIBOOT_HEX : VELKOR_OPTIBOOT_BUILT_HEX;
}

// The avrdude line of docs/serial-bridge.md, with the board's line for /dev/ttyACM0.
std::string documented_command(const std::string& line) {
    const std::string doc = read_file(std::string(VELKOR_SOURCE_DIR) + "/docs/serial-bridge.md");
    const std::size_t at = doc.find("avrdude -p m328p");
    if (at == std::string::npos) return {};
    std::string command = doc.substr(at, doc.find('\n', at) - at);
    const std::string port = "/dev/ttyACM0";
    command.replace(command.find(port), port.size(), line);
    const std::string hex = "build/firmware/velkor-bridge.hex";
    command.replace(command.find(hex), hex.size(), VELKOR_BRIDGE_HEX);
    return command;
}

TEST(Upload, TheDocumentedAvrdudeCommandLoadsTheSketchThroughOptibootAndTheSketchDrivesASession) {
    if (system("command -v avrdude >/dev/null") != 0) GTEST_SKIP() << "avrdude is not installed";
    SimulatedBoard board({"", bootloader(), "", SimulatedBoard::Line::pty});
    ASSERT_EQ(board.error(), "");
    const std::string command = documented_command(board.pty());
    ASSERT_NE(command, "") << "docs/serial-bridge.md has no avrdude line";
    board.hold_arrival(false);
    board.start();
    // The port opened: the Uno's DTR pulls its RESET line, and Optiboot waits for an upload.
    board.reset();
    const int status = system((command + " >upload.txt 2>&1").c_str());
    const std::string said = read_file("upload.txt");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << said;
    EXPECT_NE(said.find("bytes of flash verified"), std::string::npos) << said;

    // Optiboot starts the sketch it loaded, which says who it is.
    ASSERT_TRUE(board.wait_until(
        [&] {
            for (const auto& f : board.frames())
                if (f.kind == bridge::HELLO) return true;
            return false;
        },
        Ms(5000)));
    Session s;
    // Each key once manual control is ready and the panel of the one before is drawn.
    const std::string script = leave_title() + menu_key("r") +
                               "wait 9000\nkey x\nwait 3500\nkey Space\nwait 3500\nkey Esc\nwait 500\nkey a\n"
                               "wait 2000\n" +
                               quit_from_menu();
    EXPECT_EQ(s.run(script, {"--port=serial:" + board.pty(), "--realtime"}), 0) << s.stderr_text();
    std::vector<int> shown;
    for (const auto& b : board.shown()) shown.push_back(b.value);
    // The loaded sketch drove the train and ended stopped.
    EXPECT_EQ(shown, (std::vector<int>{0x4F, 0x0F, 0x00}));
    // The pins were never unsafe (the bootloader's talk with avrdude is no frame of the bridge's).
    std::vector<std::string> unsafe;
    for (const std::string& u : board.unsafe_states())
        if (u.find("outside a frame") == std::string::npos && u.find("fails its check") == std::string::npos)
            unsafe.push_back(u);
    EXPECT_EQ(unsafe, std::vector<std::string>{});
    EXPECT_EQ(s.stderr_text(), "");
}

}  // namespace
