// The Python tools that speak the bridge's line (tools/bridge-responder, bench/side_by_side.py)
// take its codes and its check from tools/bridge_protocol.py, which reads them out of
// bridge_protocol.h. What it reads must be what the compiler reads: every code by its name, and
// every frame it makes, byte for byte the frame the header's own routines make.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_protocol.h"

namespace {

const std::string SOURCE = VELKOR_SOURCE_DIR;

// What `command` writes on its standard output, and its exit status.
std::string output_of(const std::string& command, int& status) {
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return text;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    status = pclose(pipe);
    return text;
}

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", bytes[i]);
        text += h;
    }
    return text;
}

class BridgeTools : public ::testing::Test {
protected:
    void SetUp() override {
        int status = 0;
        output_of("command -v python3 >/dev/null", status);
        if (status != 0) GTEST_SKIP() << "python3 is not installed";
        std::istringstream lines(output_of("python3 " + SOURCE + "/tools/bridge_protocol.py 2>&1", status));
        ASSERT_EQ(status, 0) << lines.str();
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t blank = line.find(' ');
            if (blank == std::string::npos)
                frames_.push_back(line);
            else
                codes_[line.substr(0, blank)] = std::stol(line.substr(blank + 1));
        }
    }
    std::map<std::string, long> codes_;
    std::vector<std::string> frames_;
};

TEST_F(BridgeTools, ReadEveryCodeOfTheHeaderAsTheCompilerDoes) {
    const std::map<std::string, long> header = {
        {"VERSION", bridge::VERSION},
        {"BAUD", bridge::BAUD},
        {"CRC_POLYNOMIAL", bridge::CRC_POLYNOMIAL},
        {"DOWN_MARK", bridge::DOWN_MARK},
        {"COMMAND", bridge::COMMAND},
        {"ARM", bridge::ARM},
        {"DOWN_SIZE", bridge::DOWN_SIZE},
        {"UP_MARK", bridge::UP_MARK},
        {"ANSWER", bridge::ANSWER},
        {"ARMED", bridge::ARMED},
        {"REPORT", bridge::REPORT},
        {"LATCHED", bridge::LATCHED},
        {"HELLO", bridge::HELLO},
        {"UP_SIZE", bridge::UP_SIZE},
        {"STATE_MARK", bridge::STATE_MARK},
        {"ARRIVED", bridge::ARRIVED},
        {"LATCHED_BIT", bridge::LATCHED_BIT},
        {"CAUSE_NONE", bridge::CAUSE_NONE},
        {"CAUSE_STARTED", bridge::CAUSE_STARTED},
        {"CAUSE_POWER_ON", bridge::CAUSE_POWER_ON},
        {"CAUSE_RESET_PIN", bridge::CAUSE_RESET_PIN},
        {"CAUSE_BROWN_OUT", bridge::CAUSE_BROWN_OUT},
        {"CAUSE_HUNG", bridge::CAUSE_HUNG},
        {"CAUSE_TRIPPED", bridge::CAUSE_TRIPPED},
        {"CAUSE_STRAY", bridge::CAUSE_STRAY},
        {"CAUSE_CORRUPT", bridge::CAUSE_CORRUPT},
        {"CAUSE_CUT_SHORT", bridge::CAUSE_CUT_SHORT},
        {"CAUSE_FRAMING", bridge::CAUSE_FRAMING},
        {"CAUSE_OVERRUN", bridge::CAUSE_OVERRUN},
        {"CAUSE_WRONG_ARM", bridge::CAUSE_WRONG_ARM},
        {"WATCHDOG_MS", bridge::WATCHDOG_MS},
        {"FILTER_US", bridge::FILTER_US},
        {"FRAME_GAP_US", bridge::FRAME_GAP_US},
    };
    // Both ways: a code the tools misread, and one they read that this list does not know (a new
    // code: add it here, so that its reading is checked too).
    EXPECT_EQ(codes_, header);
}

TEST_F(BridgeTools, MakeEveryFrameByteForByteAsTheHeaderDoes) {
    std::vector<std::string> expected;
    std::uint8_t frame[bridge::UP_SIZE];
    for (const std::uint8_t kind : {bridge::COMMAND, bridge::ARM})
        for (int value = 0; value < 0x80; ++value) {
            bridge::make_down(kind, static_cast<std::uint8_t>(value), frame);
            expected.push_back(hex(frame, bridge::DOWN_SIZE));
        }
    for (const std::uint8_t kind :
         {bridge::ANSWER, bridge::ARMED, bridge::REPORT, bridge::LATCHED, bridge::HELLO})
        for (int value = 0; value < 0x80; ++value)
            for (const bool arrived : {false, true})
                for (const bool latched : {false, true}) {
                    bridge::make_up(kind, static_cast<std::uint8_t>(value),
                                    bridge::state_byte(arrived, latched), frame);
                    expected.push_back(hex(frame, bridge::UP_SIZE));
                }
    ASSERT_EQ(frames_.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(frames_[i], expected[i]) << "frame " << i << " differs";
}

}  // namespace
