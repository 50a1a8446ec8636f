// The serial bridge's device over a real pseudo-terminal pair: the test is the bridge, frame by
// frame, on the master side; the device opens the slave as it would open /dev/ttyACM0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_peer.h"
#include "platform/devices/devices.h"

namespace {

using testing_support::BridgePeer;
using Down = BridgePeer::Down;
using Clock = std::chrono::steady_clock;

constexpr int PATIENCE_MS = 10000;
constexpr auto PATIENCE = std::chrono::seconds(10);

Down command(std::uint8_t value) {
    return {bridge::COMMAND, value};
}
const Down ARM{bridge::ARM, bridge::VERSION};

class Bridge : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(peer_.path().empty());
        open_device(PATIENCE_MS);
    }
    // Opens the line, the bridge saying who it is as a board that has just started does.
    void open_device(int answer_patience_ms) {
        device_.reset();
        peer_.hello();
        std::string error;
        device_ = pc::open_serial_device("serial:" + peer_.path(), peer_.path(), error, answer_patience_ms);
        ASSERT_TRUE(device_) << error;
    }
    // Reads the status until it shows `value` (or the patience ran out); returns the last reading.
    std::uint8_t status_becomes(std::uint8_t value) {
        std::uint8_t seen = device_->read_status(0);
        const auto until = Clock::now() + PATIENCE;
        while (seen != value && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = device_->read_status(0);
        }
        return seen;
    }
    // Arms the bridge as the person's act does, and answers the arm.
    void armed() {
        device_->arm(0);
        ASSERT_EQ(peer_.heard(1), std::vector<Down>{ARM});
        peer_.say(bridge::ARMED, 0);
    }
    // The latch the device asks for once the bridge's frames have come in.
    std::optional<std::string> latch_after(std::chrono::milliseconds wait = std::chrono::milliseconds(100)) {
        std::this_thread::sleep_for(wait);
        device_->service(0);
        return device_->take_latch();
    }

    BridgePeer peer_;
    std::unique_ptr<pc::PortDevice> device_;
};

TEST_F(Bridge, EveryDataWriteGoesOutAsOneCheckedCommandFrame) {
    // Values a cooked line would change or swallow: newline, return, XON, XOFF, ^C, ^D, DEL.
    const std::vector<std::uint8_t> sent = {0x47, 0x00, 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x04, 0x7F, 0x4F, 0x2F};
    for (const std::uint8_t b : sent) {
        device_->write_data(0, b);
        peer_.say(bridge::ANSWER, 0, false, true);  // latched: it has not been armed
    }
    std::vector<Down> expected;
    for (const std::uint8_t b : sent) expected.push_back(command(b));
    EXPECT_EQ(peer_.heard(sent.size()), expected);
    EXPECT_EQ(peer_.garbage(), 0);
    EXPECT_EQ(device_->read_data(0), 0x2F);
    EXPECT_EQ(device_->take_latch(), std::nullopt) << "a bridge never armed is latched, as expected";
}

TEST_F(Bridge, TheStatusIsTheArrivalBitOfTheBridgesLastFrame) {
    EXPECT_EQ(device_->read_status(0), 0);
    peer_.say(bridge::REPORT, 0, true);
    EXPECT_EQ(status_becomes(0x08), 0x08);
    peer_.say(bridge::REPORT, 0, false);
    EXPECT_EQ(status_becomes(0x00), 0x00);
    EXPECT_EQ(peer_.more(), std::vector<Down>{}) << "nothing the bridge sent is echoed back to it";
}

TEST_F(Bridge, AStatusReadAfterACommandWaitsForTheBridgesAnswer) {
    armed();
    peer_.say(bridge::REPORT, 0, true);  // the train stands at its station
    ASSERT_EQ(status_becomes(0x08), 0x08);
    device_->write_data(0, 0x47);  // and is sent to another
    std::thread bridge([this] {
        if (peer_.heard(1) != std::vector<Down>{command(0x47)}) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer_.say(bridge::ANSWER, 0x47, false);
    });
    EXPECT_EQ(device_->read_status(0), 0x00);
    bridge.join();
    EXPECT_EQ(device_->take_latch(), std::nullopt);
}

// The bridge is armed once, for the person's act; a running command is repeated only while it is
// armed, every 50 ms.
TEST_F(Bridge, ThePersonsActArmsTheBridgeAndARunningCommandIsRepeated) {
    device_->write_data(0, 0x45);
    peer_.say(bridge::ANSWER, 0, false, true);
    device_->read_status(0);
    EXPECT_EQ(device_->next_service_us(0), std::nullopt) << "not armed: nothing to repeat";
    EXPECT_EQ(peer_.heard(1), std::vector<Down>{command(0x45)});
    armed();
    device_->arm(0);  // armed already: nothing more is sent
    device_->write_data(100'000, 0x45);
    peer_.say(bridge::ANSWER, 0x45);
    EXPECT_EQ(device_->next_service_us(100'000), 150'000u);
    device_->service(140'000);
    device_->service(150'000);
    peer_.say(bridge::ANSWER, 0x45);
    device_->write_data(180'000, 0x05);
    peer_.say(bridge::ANSWER, 0x05);
    device_->service(5'000'000);
    EXPECT_EQ(device_->next_service_us(5'000'000), std::nullopt) << "a standing train is not repeated";
    EXPECT_EQ(peer_.heard(3), (std::vector<Down>{command(0x45), command(0x45), command(0x05)}));
    EXPECT_EQ(peer_.more(), std::vector<Down>{});
    EXPECT_EQ(device_->take_latch(), std::nullopt);
}

// A line that holds far more than the device takes in at one call (a babbling board, a burst of
// noise that happens to be well formed): the call does its duty, the repeat that is due goes out,
// and it leaves the rest on the line for the calls that follow, so that a bridge that never stops
// sending cannot hold the program away from everything else. Nothing of what came is lost, and it
// is taken in order.
TEST_F(Bridge, ALineFullOfReportsIsTakenAPieceACallAndTheRepeatStillGoesOut) {
    armed();
    device_->write_data(100'000, 0x4F);
    peer_.say(bridge::ANSWER, 0x4F);
    ASSERT_EQ(peer_.heard(1), std::vector<Down>{command(0x4F)});
    // 10 KB of reports of the train under way, and last the one that it has arrived.
    std::vector<std::uint8_t> burst = BridgePeer::reports(2000, 0x4F);
    const std::vector<std::uint8_t> arrival = BridgePeer::reports(1, 0x4F, true);
    burst.insert(burst.end(), arrival.begin(), arrival.end());
    ASSERT_EQ(peer_.offer(burst), burst.size()) << "the line holds less than the test needs";

    device_->service(150'000);  // the repeat is due
    EXPECT_EQ(peer_.heard(1), std::vector<Down>{command(0x4F)}) << "the repeat did not go out";
    EXPECT_EQ(device_->describe(150'000), "sensor 0") << "one call took in the whole line";
    int calls = 1;
    while (device_->describe(150'000) != "sensor 1" && calls < 1000) {
        device_->service(150'000);
        ++calls;
    }
    EXPECT_EQ(device_->describe(150'000), "sensor 1") << "the arrival was lost";
    EXPECT_EQ(peer_.more(), std::vector<Down>{}) << "repeated twice at one moment";
    // The repeat's answer comes after all of it, and matches it.
    peer_.say(bridge::ANSWER, 0x4F, true);
    EXPECT_EQ(device_->read_status(150'000), 0x08);
    EXPECT_EQ(device_->take_latch(), std::nullopt);
}

// What the bridge says that makes the port latch once it is armed, and why: every way the bridge
// can fail while the train may run.
TEST_F(Bridge, ABridgeThatFailsWhileArmedLatchesThePort) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;  // after the answer to 0x45
        std::string reason;
    };
    const auto frame = [](std::uint8_t kind, std::uint8_t value, bool latched) {
        std::vector<std::uint8_t> f(bridge::UP_SIZE);
        bridge::make_up(kind, value, bridge::state_byte(false, latched), f.data());
        return f;
    };
    const auto both = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"its watchdog tripped", frame(bridge::LATCHED, bridge::CAUSE_TRIPPED, true),
         "the bridge's watchdog stopped the train: no command came for a second"},
        {"a fault on its line", frame(bridge::LATCHED, bridge::CAUSE_CORRUPT, true),
         "the bridge stopped the train: a corrupt frame came on the line"},
        {"it restarted",
         both(frame(bridge::HELLO, bridge::VERSION, true),
              frame(bridge::LATCHED, bridge::CAUSE_RESET_PIN, true)),
         "the bridge restarted: its reset line was pulled"},
        {"its sketch hung",
         both(frame(bridge::HELLO, bridge::VERSION, true), frame(bridge::LATCHED, bridge::CAUSE_HUNG, true)),
         "the bridge restarted: its sketch had stopped running and the chip's watchdog reset it"},
        {"a garbled frame", {0x96, 0x8E, 0x45, 0x80, 0x00}, "the line garbled what the bridge sent"},
        {"a stray byte", {0x41}, "the line garbled what the bridge sent"},
        {"a report that it is latched", frame(bridge::REPORT, 0, true),
         "the bridge reports that it holds the train stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BridgePeer peer;
        peer.hello();
        std::string error;
        device_ = pc::open_serial_device("serial:" + peer.path(), peer.path(), error, PATIENCE_MS);
        ASSERT_TRUE(device_) << error;
        device_->arm(0);
        peer.say(bridge::ARMED, 0);
        device_->write_data(0, 0x45);
        peer.say(bridge::ANSWER, 0x45);
        ASSERT_EQ(latch_after(), std::nullopt);
        peer.raw(c.bytes);
        EXPECT_EQ(latch_after(), c.reason);
        EXPECT_EQ(device_->take_latch(), std::nullopt) << "asked for once";
        // The person's act arms it again.
        device_->arm(0);
        EXPECT_EQ(peer.heard(3).back(), ARM);
    }
}

// A restart whose LATCHED never came (lost on the line): the port latches for the restart, and
// once the person has armed the bridge again, its next LATCHED is a fault of its own, said at once
// with its own reason.
TEST_F(Bridge, AHelloWithoutItsLatchedLeavesTheNextLatchedAFaultOfItsOwn) {
    std::vector<std::uint8_t> hello(bridge::UP_SIZE), stray(bridge::UP_SIZE);
    bridge::make_up(bridge::HELLO, bridge::VERSION, bridge::state_byte(false, true), hello.data());
    bridge::make_up(bridge::LATCHED, bridge::CAUSE_STRAY, bridge::state_byte(false, true), stray.data());
    armed();
    device_->write_data(0, 0x45);
    peer_.say(bridge::ANSWER, 0x45);
    ASSERT_EQ(latch_after(), std::nullopt);
    peer_.raw(hello);
    EXPECT_EQ(latch_after(), "the bridge restarted");
    // The person acts: armed again, and the train runs.
    device_->arm(0);
    peer_.say(bridge::ARMED, 0);
    device_->write_data(0, 0x45);
    peer_.say(bridge::ANSWER, 0x45);
    ASSERT_EQ(latch_after(), std::nullopt);
    peer_.raw(stray);
    EXPECT_EQ(latch_after(), "the bridge stopped the train: a stray byte came on the line");
}

// A second program opening the line the device holds (another VELKOR, run by root, whom the
// line's exclusive mode does not bind) is refused before it touches the line, saying why; the
// first goes on undisturbed.
TEST_F(Bridge, ASecondProgramOnTheHeldLineIsRefusedAndTheFirstGoesOn) {
    armed();
    peer_.end_exclusive();
    std::string error;
    const auto second = pc::open_serial_device("serial:" + peer_.path(), peer_.path(), error, PATIENCE_MS);
    EXPECT_FALSE(second);
    EXPECT_EQ(error, "velkor: cannot take serial:" + peer_.path() + ": " + std::strerror(EWOULDBLOCK) +
                         ": another program holds the line (another VELKOR?): end it first");
    device_->write_data(0, 0x4F);
    EXPECT_EQ(peer_.heard(1), std::vector<Down>{command(0x4F)});
    peer_.say(bridge::ANSWER, 0x4F);
    EXPECT_EQ(latch_after(), std::nullopt);
}

TEST_F(Bridge, AnAnswerThatNamesAnotherCommandOrSaysLatchedLatchesThePort) {
    struct Case {
        std::uint8_t pins;
        bool latched;
        const char* reason;
    };
    for (const Case& c : {Case{0x4B, false, "the bridge put 0x4B on its pins for the command 0x45"},
                          Case{0x00, true, "the bridge answered that it holds the train stopped"}}) {
        SCOPED_TRACE(c.reason);
        armed();
        device_->write_data(0, 0x45);
        EXPECT_EQ(peer_.heard(1), std::vector<Down>{command(0x45)});
        peer_.say(bridge::ANSWER, c.pins, false, c.latched);
        EXPECT_EQ(latch_after(), c.reason);
    }
}

TEST_F(Bridge, AtMostEightFramesAreOnTheirWayUnanswered) {
    armed();
    std::thread bridge([this] {
        // Answers only once the device has sent eight, and waits a while before the ninth.
        std::vector<Down> first = peer_.heard(8);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(peer_.more(), std::vector<Down>{}) << "a ninth came before an answer";
        for (const Down& d : first) peer_.say(bridge::ANSWER, d.value);
        for (const Down& d : peer_.heard(2)) peer_.say(bridge::ANSWER, d.value);
    });
    for (int k = 0; k < 10; ++k) device_->write_data(0, static_cast<std::uint8_t>(0x40 + k));
    bridge.join();
    EXPECT_EQ(device_->read_status(0), 0);
    EXPECT_EQ(device_->take_latch(), std::nullopt);
}

TEST_F(Bridge, ABridgeThatDoesNotAnswerIsSentTheAllStopAndFails) {
    open_device(100);
    device_->write_data(0, 0x45);
    try {
        device_->read_status(0);
        ADD_FAILURE() << "no DeviceError";
    } catch (const pc::DeviceError& e) {
        EXPECT_NE(std::string(e.what()).find("did not answer"), std::string::npos) << e.what();
        EXPECT_EQ(e.title(), "bridge not answering (" + peer_.path() + "): train stopped");
    }
    EXPECT_EQ(peer_.heard(2), (std::vector<Down>{command(0x45), command(0x00)}));
}

// Whether a line of this system keeps the speed it is set to, tried on a pseudo-terminal of its
// own: under qemu-user 500000 baud reaches the host's line as 0 (its table of speeds ends below).
bool keeps_speed(speed_t speed) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return true;
    const int line = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    bool kept = true;
    if (line >= 0 && tcgetattr(line, &t) == 0 && cfsetspeed(&t, speed) == 0 &&
        tcsetattr(line, TCSANOW, &t) == 0 && tcgetattr(line, &t) == 0)
        kept = cfgetospeed(&t) == speed;
    if (line >= 0) ::close(line);
    ::close(master);
    return kept;
}

TEST_F(Bridge, TheLineIsRaw500000EightDataBitsNoParityOneStopBitNoFlowControlAndHeldExclusively) {
    // What the system cannot show is said, and the rest is checked all the same.
    std::string cannot;
    if (const std::optional<bool> exclusive = peer_.exclusive()) {
        EXPECT_TRUE(*exclusive) << "a second program could open the line";
    } else {
        cannot += "this system cannot tell whether a line is held exclusively (TIOCGEXCL: " +
                  std::string(std::strerror(errno)) + ", as under qemu-user); ";
    }
    const termios t = peer_.settings();
    if (keeps_speed(B500000)) {
        EXPECT_EQ(cfgetispeed(&t), B500000);
        EXPECT_EQ(cfgetospeed(&t), B500000);
    } else {
        cannot +=
            "a line of this system does not keep 500000 baud (it reads back as 0, as under qemu-user); ";
    }
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_TRUE(device_->changes_by_itself());
    if (!cannot.empty() && !HasFailure())
        GTEST_SKIP() << "not checked: " << cannot.substr(0, cannot.size() - 2);
}

TEST_F(Bridge, AHangUpIsADeviceError) {
    peer_.hang_up();
    bool thrown = false;
    const auto until = Clock::now() + PATIENCE;
    while (!thrown && Clock::now() < until) {
        try {
            device_->read_status(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } catch (const pc::DeviceError& e) {
            thrown = true;
            EXPECT_EQ(e.title(), "bridge line hung up (" + peer_.path() + ")");
        }
    }
    EXPECT_TRUE(thrown);
}

TEST(SerialOpen, WaitsForTheBridgeToSayWhoItIs) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> says;
        std::string error;  // after "velkor: serial:<line>: "
    };
    std::vector<std::uint8_t> other(bridge::UP_SIZE);
    bridge::make_up(bridge::HELLO, 3, bridge::state_byte(false, true), other.data());
    const Case cases[] = {
        {"the first firmware, which sends its input once",
         {0x00},
         "the bridge runs firmware version 1; this program needs 2: load build/firmware/velkor-bridge.hex"},
        {"a later firmware", other,
         "the bridge runs firmware version 3; this program needs 2: load build/firmware/velkor-bridge.hex"},
        {"nothing at all",
         {},
         "the bridge did not say who it is within 3 s (is the VELKOR sketch running on it? load "
         "build/firmware/velkor-bridge.hex; a board that does not restart when its port opens needs its "
         "reset "
         "button pressed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BridgePeer peer;
        peer.raw(c.says);
        std::string error;
        const auto started = Clock::now();
        EXPECT_FALSE(pc::open_serial_device("serial:" + peer.path(), peer.path(), error));
        EXPECT_EQ(error, "velkor: serial:" + peer.path() + ": " + c.error);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    }
}

TEST(SerialOpen, SaysWhatIsWrongWithTheLine) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velkor-serial-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string plain = (dir / "plain-file").string();
    std::ofstream(plain) << "not a tty";
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {(dir / "ttyUSB9").string(), "check the path"},
        {plain, "that is not a serial line"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(pc::open_serial_device("serial:" + c.path, c.path, error));
        EXPECT_EQ(error.rfind("velkor: ", 0), 0u) << error;
        EXPECT_NE(error.find("serial:" + c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
