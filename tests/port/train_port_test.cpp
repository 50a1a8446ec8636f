// The train interface on its own: the command bytes it composes, and the port accesses of the five
// protocol operations, seen through a stand-in for the printer port.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/pc.h"
#include "port/port.h"

namespace {

// The stand-in port: every access is recorded, reads answer what the test put there.
struct FakePort {
    std::vector<std::pair<int, int>> writes;
    std::vector<int> reads;
    int data_word = 0;
    int status_word = 0;
};
FakePort fake;

}  // namespace

namespace pc {
void outport(int port, int value) {
    fake.writes.emplace_back(port, value);
}
int inport(int port) {
    fake.reads.push_back(port);
    return port == 0x378 ? fake.data_word : port == 0x379 ? fake.status_word : 0;
}
void person_acts() {}
}  // namespace pc

namespace {

using velkor::manual_command;
using velkor::record_command;

class TrainPort : public ::testing::Test {
protected:
    void SetUp() override { fake = FakePort{}; }
};

TEST(RecordCommand, EveryDirectionSpeedAndStation) {
    struct Case {
        char direction, speed;
        int base;
    };
    const Case cases[] = {
        {'p', 'r', 0x40}, {'p', 'p', 0x50}, {'l', 'r', 0x60},
        {'l', 'p', 0x70}, {'s', 'r', 0x00}, {'s', 'p', 0x10},
    };
    for (const Case& c : cases) {
        for (int n = 0; n <= 15; n++) {
            EXPECT_EQ(record_command(c.direction, c.speed, n), c.base + n)
                << "direction " << c.direction << " speed " << c.speed << " station " << n;
        }
    }
}

TEST(RecordCommand, UndefinedCharactersRunRightAndFast) {
    EXPECT_EQ(record_command('x', 'r', 5), 0x45);  // any direction but 'l' and 's' runs right
    EXPECT_EQ(record_command('L', 'r', 5), 0x45);  // case is not folded
    EXPECT_EQ(record_command('p', 'x', 5), 0x45);  // any speed but 'p' is fast
    EXPECT_EQ(record_command('l', 'P', 5), 0x65);
    EXPECT_EQ(record_command('S', 'p', 2), 0x52);  // 'S' is not a stop
}

TEST(RecordCommand, StopRecordsMatchTheirExamples) {
    EXPECT_EQ(record_command('s', 'p', 3), 0x13);
    EXPECT_EQ(record_command('s', 'r', 0), velkor::CMD_ALL_STOP);
}

// A station the four station bits cannot hold must never reach the flags: such a record commands
// the all-stop, so a stop record never sets the run bit and a moving one never runs elsewhere.
TEST(RecordCommand, StationTheByteCannotHoldStopsTheTrain) {
    const int stations[] = {16, 17, 31, 48, 64, 100, 255, 32000, -1, -15, -32768};
    const char directions[] = {'p', 'l', 's', 'x'};
    const char speeds[] = {'p', 'r'};
    for (int n : stations) {
        for (char d : directions) {
            for (char sp : speeds) {
                int command = record_command(d, sp, n);
                EXPECT_EQ(command, velkor::CMD_ALL_STOP) << d << sp << n;
                EXPECT_EQ(command & velkor::CMD_RUN, 0);
            }
        }
    }
}

TEST(ManualCommand, EveryKeyOfManualControl) {
    using velkor::CMD_LEFT;
    using velkor::CMD_RUN;
    using velkor::CMD_SLOW;
    struct Case {
        const char* what;
        int st, sl, ry, command;
    };
    const Case cases[] = {
        {"'z' fast left", 0, CMD_LEFT, CMD_RUN, 0x6F},
        {"',' slow left", CMD_SLOW, CMD_LEFT, CMD_RUN, 0x7F},
        {"'.' slow right", CMD_SLOW, 0, CMD_RUN, 0x5F},
        {"'x' fast right", 0, 0, CMD_RUN, 0x4F},
        {"stop, before any move or after fast right", 0, 0, 0, 0x0F},
        {"stop after slow right", CMD_SLOW, 0, 0, 0x1F},
        {"stop after fast left", 0, CMD_LEFT, 0, 0x2F},
        {"stop after slow left", CMD_SLOW, CMD_LEFT, 0, 0x3F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manual_command(c.st, c.sl, c.ry), c.command) << c.what;
    }
}

TEST_F(TrainPort, CommandsAndTheAllStopAreOneWriteToTheDataRegister) {
    velkor::send_command(0x7F);
    velkor::all_stop();
    velkor::send_command(0x13);
    const std::vector<std::pair<int, int>> expected = {{0x378, 0x7F}, {0x378, 0x00}, {0x378, 0x13}};
    EXPECT_EQ(fake.writes, expected);
    EXPECT_TRUE(fake.reads.empty());
}

// The read-back holds the whole word, the status register in its high byte, and the restore writes
// exactly that word back.
TEST_F(TrainPort, ReadBackAndRestoreKeepTheWholeWord) {
    const int words[] = {0x0000, 0x004F, 0x0850, 0x087F, 0xF86F, 0xFFFF};
    for (int word : words) {
        fake = FakePort{};
        fake.data_word = word;
        int held = velkor::read_back();
        EXPECT_EQ(held, word);
        velkor::all_stop();
        velkor::restore(held);
        const std::vector<std::pair<int, int>> expected = {{0x378, 0}, {0x378, word}};
        EXPECT_EQ(fake.writes, expected);
        EXPECT_EQ(fake.reads, std::vector<int>{0x378});
    }
}

TEST_F(TrainPort, ArrivalLooksAtStatusBitThreeAlone) {
    struct Case {
        int status_word;
        int arrived;
    };
    const Case cases[] = {
        {0x0000, 0}, {0x0008, 1}, {0x00F7, 0}, {0x00FF, 1},
        {0xFF08, 1}, {0xFFF7, 0}, {0x0800, 0},  // bit 3 of the control register is not the sensor
        {0x0080, 0}, {0x0018, 1},
    };
    for (const Case& c : cases) {
        fake = FakePort{};
        fake.status_word = c.status_word;
        EXPECT_EQ(velkor::arrived(), c.arrived) << std::hex << c.status_word;
        EXPECT_EQ(fake.reads, std::vector<int>{0x379});
        EXPECT_TRUE(fake.writes.empty());
    }
}

}  // namespace
