// Timetable records on disk: what the field readers take from a file, as the run takes it record by
// record, and the bytes the writers leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "timetable/timetable.h"

namespace {

namespace fs = std::filesystem;

class TimetableFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velkor-format-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    pc::HeadlessMachine machine_;

    void put(const std::string& bytes) const {
        std::ofstream out(path("plan.dat"), std::ios::binary);
        out << bytes;
    }

    std::string bytes_of(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // Reads the file as the run does: the direction first, on 'k' nothing more, else speed, wait
    // and station, the wait starting at 0 and the station at the one before. Gives one line per
    // record, "k" for the end; stops after `limit` records.
    std::string run_reading(int limit = 50) const {
        pc::FILE* f = pc::fopen(path("plan.dat").c_str(), "r");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return "";
        std::string out;
        int v = 0;
        for (int i = 0; i < limit; i++) {
            int c = velkor::read_direction(f);
            if (c == 'k') {
                out += "k";
                break;
            }
            int speed = velkor::read_speed(f, c);
            int m = velkor::read_wait(f, 0);
            v = velkor::read_station(f, v);
            out += std::string(1, static_cast<char>(c)) + " " + static_cast<char>(speed) + " " +
                   std::to_string(m) + " " + std::to_string(v) + "\n";
        }
        pc::fclose(f);
        return out;
    }

    fs::path dir_;
};

const std::string kExampleBytes = "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\nk,";
const std::string kExampleRead = "p r 0 5\ns s 10 5\nl p 0 2\nk";

TEST_F(TimetableFile, LineEndsBlankLinesAndBlanksBeforeNumbersReadAlike) {
    const std::string files[] = {
        kExampleBytes,
        "p,r,0,5\ns,s,10,5\nl,p,0,2\nk,",                        // LF alone
        "p,r,0,5\r\n\r\n\r\ns,s,10,5\n \t \nl,p,0,2\r\n\r\nk,",  // blank lines between records
        "p,r, 0, 5\r\ns,s,\t10,\r\n5\r\nl,p,  0,2\r\nk,",        // white space before numbers
        "p,r,+0,+5\r\ns,s,10,5\r\nl,p,0,2\r\nk,\r\n",            // signs; a line end after the end
        "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\nk,p,r,0,9\r\nk,",     // what follows the end is not read
    };
    for (const std::string& bytes : files) {
        put(bytes);
        EXPECT_EQ(run_reading(), kExampleRead) << "file: " << ::testing::PrintToString(bytes);
    }
}

// A timetable that ends without its end record, wherever it was cut, ends there as if it had one;
// the fields the file no longer holds keep what they were given.
TEST_F(TimetableFile, EndOfFileReadsAsTheEndRecord) {
    struct Case {
        std::string bytes, read;
    };
    const Case cases[] = {
        {"", "k"},
        {"k", "k"},
        {"p,r,0,5\r\n", "p r 0 5\nk"},
        {"p,r,0,5", "p r 0 5\nk"},
        {"p,r,0,5\r\ns,s,10,", "p r 0 5\ns s 10 5\nk"},
        {"p,r,0,5\r\ns,s,1", "p r 0 5\ns s 1 5\nk"},
        {"p,r,0,5\r\nl,", "p r 0 5\nl l 0 5\nk"},
        {"p,r,0,5\r\nl", "p r 0 5\nl l 0 5\nk"},
    };
    for (const Case& c : cases) {
        put(c.bytes);
        EXPECT_EQ(run_reading(), c.read) << "file: " << ::testing::PrintToString(c.bytes);
    }
}

TEST_F(TimetableFile, NumbersAreHeldAsSigned16Bits) {
    struct Case {
        const char* field;
        int value;
    };
    const Case cases[] = {
        {"32767", 32767}, {"32768", -32768}, {"65535", -1},     {"65536", 0},
        {"65537", 1},     {"-5", -5},        {"-32769", 32767}, {"99999", -31073},
    };
    for (const Case& c : cases) {
        put(std::string("s,s,") + c.field + "," + c.field + "\r\nk,");
        const std::string v = std::to_string(c.value);
        EXPECT_EQ(run_reading(), "s s " + v + " " + v + "\nk") << c.field;
    }
}

// A character field takes the very next byte: a blank in front of the first record is its
// direction, and the record is misread, but the reading goes on to the end of the file.
TEST_F(TimetableFile, CharacterFieldsTakeTheVeryNextByte) {
    put(" p,r,0,5\r\nk,");
    std::string read = run_reading();
    EXPECT_EQ(read.substr(0, 2), "  ");
    EXPECT_EQ(read.back(), 'k');
}

// Bytes that break the grammar are still read through: every record takes at least one byte, so
// the reading ends after at most one record per byte of the file.
TEST_F(TimetableFile, GarbageIsReadThroughToTheEnd) {
    const std::string files[] = {
        "xxxxxxxxxxxxxxxxxxxx",
        ",,,,,,,,,,,,,,,,,,,,",
        "p,r,x,5\r\np,r,,5\r\np,r,0,y\r\n",
        "p,r,-,-\r\n--------\r\n++++",
        "\r\n\r\n\r\n\r\n",
        "          ",
        // The literal's terminating zero is one of the bytes.
        // NOLINTNEXTLINE(bugprone-string-constructor)
        std::string("\0\x01\xff\x80\x7f,,\0\0,9", 12),
        "1,2,3,4,5,6,7,8,9,10,11,12",
    };
    for (const std::string& bytes : files) {
        put(bytes);
        const std::string read = run_reading(static_cast<int>(bytes.size()) + 1);
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.back(), 'k') << "file: " << ::testing::PrintToString(bytes) << "\nread:\n" << read;
    }
}

// A number field that finds no number leaves the byte it stopped at to the next field, as the
// templates do; only the character fields always take a byte. A blank first line then misreads the
// first two records, and the stop record after them is still read as the stop it is.
TEST_F(TimetableFile, ANumberThatIsNotThereLeavesItsByteToTheNextField) {
    struct Case {
        std::string bytes, read;
    };
    const Case cases[] = {
        {"\r\np,r,0,5\r\ns,s,10,5\r\nk,", "\n p 0 0\nr 0 5 0\ns s 10 5\nk"},
        {"\np,r,0,5\ns,s,10,5\nk,", "\n p 0 0\nr 0 5 0\ns s 10 5\nk"},
        // The comma that the empty wait stopped at is the next record's direction.
        {"p,r,,5\r\nk,", "p r 0 0\n, 5 0 0\nk"},
        {"p,r,x,5\r\ns,s,10,5\r\nk,", "p r 0 0\nx 5 0 0\ns s 10 5\nk"},
        // The station that cannot be read leaves the end record to be read as the end.
        {"p,r,0,\r\nk,p,r,0,9\r\n", "p r 0 0\nk"},
    };
    for (const Case& c : cases) {
        put(c.bytes);
        EXPECT_EQ(run_reading(), c.read) << "file: " << ::testing::PrintToString(c.bytes);
    }
}

TEST_F(TimetableFile, WritersLeaveTheRecordsWithCrLf) {
    pc::FILE* f = pc::fopen(path("neu.dat").c_str(), "w+");
    ASSERT_NE(f, nullptr);
    // As the editor writes them: each field as soon as it is chosen.
    velkor::write_char_field(f, 'p');
    velkor::write_char_field(f, 'r');
    velkor::write_number_field(f, 0);
    velkor::write_station_field(f, 5);
    velkor::write_char_field(f, 's');
    velkor::write_char_field(f, 's');
    velkor::write_number_field(f, 10);
    velkor::write_station_field(f, 5);
    velkor::write_char_field(f, 'l');
    velkor::write_char_field(f, 'p');
    velkor::write_number_field(f, 0);
    velkor::write_station_field(f, 2);
    velkor::write_char_field(f, 'k');
    pc::fclose(f);
    EXPECT_EQ(bytes_of("neu.dat"), kExampleBytes);

    // And what was written reads back as it was meant.
    put(bytes_of("neu.dat"));
    EXPECT_EQ(run_reading(), kExampleRead);
}

TEST_F(TimetableFile, WritersKeepFiveDigitWaits) {
    pc::FILE* f = pc::fopen(path("neu.dat").c_str(), "w+");
    ASSERT_NE(f, nullptr);
    velkor::write_char_field(f, 's');
    velkor::write_char_field(f, 's');
    velkor::write_number_field(f, 32000);
    velkor::write_station_field(f, 14);
    velkor::write_char_field(f, 'k');
    pc::fclose(f);
    EXPECT_EQ(bytes_of("neu.dat"), "s,s,32000,14\r\nk,");
}

}  // namespace
