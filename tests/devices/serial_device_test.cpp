// The serial bridge over a real pseudo-terminal pair: the test is the bridge, on the master side;
// the device opens the slave as it would open /dev/ttyACM0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/devices.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// Generous bounds for the pty to carry a few bytes; a test waits only as long as it must.
constexpr auto PATIENCE = std::chrono::seconds(10);
constexpr int PATIENCE_MS = 10000;
constexpr unsigned char ANSWER = 0x80;  // marks the bridge's answer to a command

class Bridge : public testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0) << std::strerror(errno);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = ptsname(master_);
        open_device(PATIENCE_MS);
    }
    void open_device(int answer_patience_ms) {
        device_.reset();
        std::string error;
        device_ = pc::open_serial_device("serial:" + slave_, slave_, error, answer_patience_ms);
        ASSERT_TRUE(device_) << error;
    }
    void TearDown() override {
        device_.reset();
        if (master_ >= 0) close(master_);
    }

    void send(const Bytes& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the device sent, once `count` bytes have come (or the patience ran out).
    Bytes received(std::size_t count) {
        Bytes got;
        const auto until = Clock::now() + PATIENCE;
        while (got.size() < count && Clock::now() < until) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) == 1 && (p.revents & POLLIN)) {
                unsigned char buffer[256];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) got.insert(got.end(), buffer, buffer + n);
            }
        }
        return got;
    }
    // Whatever else the device sends within a short while (nothing, if all is well).
    Bytes more() {
        Bytes got;
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 200) == 1 && (p.revents & POLLIN)) {
            unsigned char buffer[256];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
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

    int master_ = -1;
    std::string slave_;
    std::unique_ptr<pc::PortDevice> device_;
};

TEST_F(Bridge, EveryDataWriteArrivesAsExactlyOneByte) {
    // Bytes that a cooked line would change or swallow: newline, return, XON, XOFF, ^C, ^D, DEL.
    const Bytes sent = {0x47, 0x00, 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x04, 0x7F, 0x4F, 0xFF, 0x2F};
    for (const unsigned char b : sent) device_->write_data(0, b);
    EXPECT_EQ(received(sent.size()), sent);
    EXPECT_EQ(more(), Bytes{});
    EXPECT_EQ(device_->read_data(0), 0x2F);
}

TEST_F(Bridge, TheLastByteFromTheBridgeIsTheStatusRegister) {
    EXPECT_EQ(device_->read_status(0), 0) << "0 until the bridge has said anything";
    send({0x08});
    EXPECT_EQ(status_becomes(0x08), 0x08);
    EXPECT_EQ(device_->read_status(0), 0x08) << "a status stays while the bridge is silent";
    send({0x00, 0x08, 0x18});
    EXPECT_EQ(status_becomes(0x18), 0x18);
    send({0x00});
    EXPECT_EQ(status_becomes(0x00), 0x00);
    // Nothing the bridge sent is echoed back to it.
    EXPECT_EQ(more(), Bytes{});
}

TEST_F(Bridge, AStatusReadAfterACommandWaitsForTheBridgesAnswer) {
    // The train stands at its station; then it is sent to another. Until the bridge has taken the
    // command, the last status it sent still says "arrived"; the device must not show that.
    send({0x08});
    ASSERT_EQ(status_becomes(0x08), 0x08);
    device_->write_data(0, 0x47);
    std::thread bridge([this] {
        if (received(1) != Bytes{0x47}) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send({ANSWER | 0x00});
    });
    EXPECT_EQ(device_->read_status(0), 0x00);
    bridge.join();
    send({0x08});  // and later it arrives
    EXPECT_EQ(status_becomes(0x08), 0x08);
}

TEST_F(Bridge, EveryCommandIsAnsweredBeforeTheStatusCounts) {
    for (const int command : {0x41, 0x00, 0x41}) device_->write_data(0, static_cast<std::uint8_t>(command));
    // The input changes once, then the three answers come; the marker is no part of the status.
    send({0x08, ANSWER | 0x08, ANSWER | 0x00});
    std::thread bridge([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send({ANSWER | 0x08});
    });
    EXPECT_EQ(device_->read_status(0), 0x08);
    bridge.join();
    EXPECT_EQ(received(3), (Bytes{0x41, 0x00, 0x41}));
}

TEST_F(Bridge, ABridgeThatDoesNotAnswerIsSentTheAllStopAndFails) {
    open_device(100);
    device_->write_data(0, 0x45);
    try {
        device_->read_status(0);
        ADD_FAILURE() << "no DeviceError";
    } catch (const pc::DeviceError& e) {
        EXPECT_NE(std::string(e.what()).find("did not answer"), std::string::npos) << e.what();
        EXPECT_EQ(e.title(), "bridge not answering (" + slave_ + "): train stopped");
    }
    EXPECT_EQ(received(2), (Bytes{0x45, 0x00}));
}

TEST_F(Bridge, ACommandLeftUnansweredIsFoundOutWithoutAStatusRead) {
    open_device(100);  // commands that stop the train: no repeats between
    EXPECT_EQ(device_->next_service_us(0), std::nullopt) << "nothing owed, nothing to do";
    device_->write_data(1'000, 0x05);
    EXPECT_EQ(device_->next_service_us(0), 101'000u) << "the answer is due within the patience";
    send({ANSWER | 0x00});
    EXPECT_NO_THROW(device_->service(101'000));
    EXPECT_EQ(device_->next_service_us(0), std::nullopt);
    device_->write_data(200'000, 0x06);
    try {
        device_->service(300'000);
        ADD_FAILURE() << "no DeviceError";
    } catch (const pc::DeviceError& e) {
        EXPECT_NE(std::string(e.what()).find("did not answer"), std::string::npos) << e.what();
    }
    EXPECT_EQ(received(3), (Bytes{0x05, 0x06, 0x00}));
}

TEST_F(Bridge, ARunningCommandIsRepeatedEveryQuarterSecondUntilOneWithoutTheRunBit) {
    device_->write_data(0, 0x45);
    EXPECT_EQ(device_->next_service_us(0), 250'000u) << "before the answer is due";
    send({ANSWER | 0x00});
    device_->service(100'000);
    EXPECT_EQ(received(1), Bytes{0x45}) << "too early for the repeat";
    device_->service(250'000);
    EXPECT_EQ(received(1), Bytes{0x45}) << "repeated";
    send({ANSWER | 0x00});
    EXPECT_EQ(device_->next_service_us(250'000), 500'000u);
    device_->write_data(400'000, 0x46);  // a new command starts the quarter afresh
    EXPECT_EQ(device_->next_service_us(400'000), 650'000u);
    device_->write_data(500'000, 0x06);
    send({ANSWER | 0x00, ANSWER | 0x00});
    device_->service(5'000'000);
    EXPECT_EQ(device_->next_service_us(5'000'000), std::nullopt) << "a standing train is not repeated";
    EXPECT_EQ(received(2), (Bytes{0x46, 0x06}));
    EXPECT_EQ(more(), Bytes{});
}

TEST_F(Bridge, AnAnswerToNoCommandIsSentTheAllStopAndFails) {
    send({0x08, ANSWER | 0x08});
    try {
        status_becomes(0x80);
        ADD_FAILURE() << "no DeviceError";
    } catch (const pc::DeviceError& e) {
        EXPECT_NE(std::string(e.what()).find("an answer to no command"), std::string::npos) << e.what();
    }
    EXPECT_EQ(received(1), Bytes{0x00});
}

TEST_F(Bridge, TheLineIsRaw115200EightDataBitsNoParityOneStopBitNoFlowControl) {
    const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetispeed(&t), B115200);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_TRUE(device_->changes_by_itself());
}

TEST_F(Bridge, AHangUpIsADeviceError) {
    close(master_);
    master_ = -1;
    bool thrown = false;
    const auto until = Clock::now() + PATIENCE;
    while (!thrown && Clock::now() < until) {
        try {
            device_->read_status(0);
            device_->write_data(0, 0x40);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } catch (const pc::DeviceError& e) {
            thrown = true;
            EXPECT_NE(std::string(e.what()), "") << "the machine puts the device's name before the reason";
            EXPECT_EQ(e.title(), "bridge line hung up (" + slave_ + ")");
        }
    }
    EXPECT_TRUE(thrown);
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
