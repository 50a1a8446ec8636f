// The machine's files as the program uses them: text-mode streams with CR LF on disk, the record
// templates read back with fscanf, positions that lead back to the same byte, and the listing of
// the timetables.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

namespace fs = std::filesystem;

// A fresh working folder for the test (the program's files are relative to it) and a headless
// machine for the pc:: routines.
class MachineFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        before_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(before_);
        fs::remove_all(dir_);
    }

    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    std::string bytes(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    pc::HeadlessMachine machine_;
    fs::path dir_, before_;
};

// --- reading with the record templates --------------------------------------------------------

struct ReadCase {
    const char* name;
    const char* file;
    const char* format;
    char kind;          // 'c' a character, 'd' a number
    int result;         // what fscanf returns
    int value;          // the field stored (when result is 1)
    const char* after;  // what the next reads find
};

class Fscanf : public MachineFiles, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Fscanf, TakesTheFieldAndLeavesTheRest) {
    const ReadCase& c = GetParam();
    put("t.dat", c.file);
    pc::FILE* f = pc::fopen("t.dat", "r");
    ASSERT_NE(f, nullptr);
    int value = -999;
    char ch = '?';
    const int got = c.kind == 'c' ? pc::fscanf(f, c.format, &ch) : pc::fscanf(f, c.format, &value);
    EXPECT_EQ(got, c.result);
    if (c.result == 1) {
        EXPECT_EQ(c.kind == 'c' ? static_cast<unsigned char>(ch) : value, c.value);
    }
    std::string rest;
    char next;
    while (pc::fscanf(f, "%c", &next) == 1) rest += next;
    EXPECT_EQ(rest, c.after);
    pc::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, Fscanf,
    ::testing::Values(ReadCase{"char_and_comma", "p,r", "%c,", 'c', 1, 'p', "r"},
                      ReadCase{"char_takes_a_blank", " p,", "%c,", 'c', 1, ' ', "p,"},
                      ReadCase{"char_takes_a_line_end_as_one", "\r\np,", "%c,", 'c', 1, '\n', "p,"},
                      ReadCase{"char_without_its_comma", "pr", "%c,", 'c', 1, 'p', "r"},
                      ReadCase{"char_at_the_end", "", "%c,", 'c', pc::END_OF_FILE, 0, ""},
                      ReadCase{"end_record_alone", "k,", "%c,", 'c', 1, 'k', ""},
                      ReadCase{"number_and_comma", "30,7", "%d,", 'd', 1, 30, "7"},
                      ReadCase{"number_after_blanks_and_lines", " \t\r\n 5,", "%d,", 'd', 1, 5, ""},
                      ReadCase{"number_with_plus", "+12,", "%d,", 'd', 1, 12, ""},
                      ReadCase{"number_with_minus", "-12,", "%d,", 'd', 1, -12, ""},
                      ReadCase{"number_16_bit_top", "32767,", "%d,", 'd', 1, 32767, ""},
                      ReadCase{"number_wraps_past_the_top", "32768,", "%d,", 'd', 1, -32768, ""},
                      ReadCase{"number_wraps_modulo_65536", "65541,", "%d,", 'd', 1, 5, ""},
                      ReadCase{"number_far_too_long", "1000000,", "%d,", 'd', 1, 16960, ""},
                      ReadCase{"number_negative_wraps", "-32769,", "%d,", 'd', 1, 32767, ""},
                      ReadCase{"not_a_number", "x,", "%d,", 'd', 0, 0, "x,"},
                      ReadCase{"number_at_the_end", "  \r\n", "%d,", 'd', pc::END_OF_FILE, 0, ""},
                      ReadCase{"station_crlf_then_next_record", "7\r\n\r\n  l,", "%d\n", 'd', 1, 7, "l,"},
                      ReadCase{"station_lf_alone", "7\nl,", "%d\n", 'd', 1, 7, "l,"},
                      ReadCase{"station_last_in_file", "7", "%d\n", 'd', 1, 7, ""},
                      ReadCase{"lone_cr_is_a_character", "\rp", "%c", 'c', 1, '\r', "p"}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

TEST_F(MachineFiles, ReadsAWholeTimetableRecordByRecord) {
    put("plan.dat", "p,r,0,5\r\ns,s,10,5\r\n\r\nl,p, 0, 2\nk,junk");
    pc::FILE* f = pc::fopen("plan.dat", "r");
    ASSERT_NE(f, nullptr);
    std::string seen;
    for (;;) {
        char direction = 0, speed = 0;
        int wait = -1, station = -1;
        ASSERT_EQ(pc::fscanf(f, "%c,", &direction), 1);
        if (direction == 'k') break;
        ASSERT_EQ(pc::fscanf(f, "%c,", &speed), 1);
        ASSERT_EQ(pc::fscanf(f, "%d,", &wait), 1);
        ASSERT_EQ(pc::fscanf(f, "%d\n", &station), 1);
        seen += std::string{direction, speed} + std::to_string(wait) + "/" + std::to_string(station) + " ";
    }
    EXPECT_EQ(seen, "pr0/5 ss10/5 lp0/2 ");
    EXPECT_EQ(pc::fclose(f), 0);
}

TEST_F(MachineFiles, ScansSeveralFieldsAndWords) {
    put("w.dat", "ab  hello, world 12x");
    pc::FILE* f = pc::fopen("w.dat", "r");
    ASSERT_NE(f, nullptr);
    char a = 0, b = 0;
    char word[8] = {};
    char second[4] = {};
    int n = 0;
    // Several fields at once; a width cuts a word; a literal that does not match ends the scan.
    EXPECT_EQ(pc::fscanf(f, "%c%c %7s", &a, &b, word), 3);
    EXPECT_EQ(std::string(word), "hello,");
    EXPECT_EQ(pc::fscanf(f, "%3s", second), 1);
    EXPECT_EQ(std::string(second), "wor");
    EXPECT_EQ(pc::fscanf(f, "ld %d;%d", &n, &n), 1);
    EXPECT_EQ(n, 12);
    char rest = 0;
    EXPECT_EQ(pc::fscanf(f, "%c", &rest), 1);
    EXPECT_EQ(rest, 'x');
    EXPECT_EQ(pc::fscanf(f, "%c", &rest), pc::END_OF_FILE);
    pc::fclose(f);
}

// --- writing ----------------------------------------------------------------------------------

TEST_F(MachineFiles, WritesLineEndsAsCrLfAndTheRecordsByteForByte) {
    pc::FILE* f = pc::fopen("plan.dat", "w+");
    ASSERT_NE(f, nullptr);
    pc::fprintf(f, "%c,", 'p');
    pc::fprintf(f, "%c,", 'r');
    pc::fprintf(f, "%d,", 0);
    pc::fprintf(f, "%d\n", 5);
    pc::fprintf(f, "%c,", 's');
    pc::fprintf(f, "%c,", 's');
    pc::fprintf(f, "%d,", 10);
    pc::fprintf(f, "%d\n", 5);
    pc::fprintf(f, "%c,", 'k');
    EXPECT_EQ(pc::fclose(f), 0);
    EXPECT_EQ(bytes("plan.dat"), "p,r,0,5\r\ns,s,10,5\r\nk,");
}

// The editor writes each field as it is chosen: what was written is on disk at once, beside the
// file's place (so a program killed in the middle of a timetable leaves the fields entered so far),
// and the file takes its place, whole, when it is closed. Until then an old file stays as it was.
TEST_F(MachineFiles, EachWriteReachesTheDiskBesideTheFileUntilItIsClosedWhole) {
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old file" : "a new file");
        if (old) put("plan.dat", "p,r,0,5\r\nk,");
        pc::FILE* f = pc::fopen("plan.dat", "w+");
        ASSERT_NE(f, nullptr);
        pc::fprintf(f, "%c,", 'p');
        EXPECT_EQ(bytes("plan.dat.unfinished"), "p,");
        pc::fprintf(f, "%c,", 'r');
        pc::fprintf(f, "%d,", 0);
        pc::fprintf(f, "%d\n", 7);
        EXPECT_EQ(bytes("plan.dat.unfinished"), "p,r,0,7\r\n");
        EXPECT_EQ(fs::exists("plan.dat"), old);
        if (old) {
            EXPECT_EQ(bytes("plan.dat"), "p,r,0,5\r\nk,");
        }
        pc::fprintf(f, "%c,", 'k');
        EXPECT_EQ(pc::fclose(f), 0);
        EXPECT_EQ(bytes("plan.dat"), "p,r,0,7\r\nk,");
        EXPECT_FALSE(fs::exists("plan.dat.unfinished"));
        fs::remove("plan.dat");
    }
}

// The file that is replaced keeps its permissions; through a link, the file the link leads to is
// replaced and the link stays. A file that may not be written is not replaced, and what an earlier
// edit left unfinished gives way to the new one, unless it is not a plain file.
TEST_F(MachineFiles, AFileWrittenAnewReplacesTheOldOneAsOpeningItWould) {
    put("plan.dat", "old");
    fs::permissions("plan.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    put("plan.dat.unfinished", "what an earlier edit left");
    pc::FILE* f = pc::fopen("plan.dat", "w+");
    ASSERT_NE(f, nullptr);
    pc::fprintf(f, "k,");
    ASSERT_EQ(pc::fclose(f), 0);
    EXPECT_EQ(bytes("plan.dat"), "k,");
    EXPECT_EQ(fs::status("plan.dat").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists("plan.dat.unfinished"));

    put("real.dat", "old");
    fs::create_symlink("real.dat", "link.dat");
    f = pc::fopen("link.dat", "w+");
    ASSERT_NE(f, nullptr);
    pc::fprintf(f, "k,");
    ASSERT_EQ(pc::fclose(f), 0);
    EXPECT_TRUE(fs::is_symlink("link.dat"));
    EXPECT_EQ(bytes("real.dat"), "k,");

    fs::create_symlink("elsewhere.txt", "ours.dat.unfinished");
    EXPECT_EQ(pc::fopen("ours.dat", "w+"), nullptr);
    EXPECT_FALSE(fs::exists("elsewhere.txt")) << "the link was followed";
    EXPECT_FALSE(fs::exists("ours.dat"));

    if (geteuid() != 0) {  // root may write any file
        put("locked.dat", "old");
        fs::permissions("locked.dat", fs::perms::owner_read);
        EXPECT_EQ(pc::fopen("locked.dat", "w+"), nullptr);
        EXPECT_EQ(bytes("locked.dat"), "old");
    }
}

// On a disk that takes no more (every file limited to 6 bytes, in a child process of its own), the
// write that does not fit fails as fprintf fails, the close says so too, and one line on standard
// error (a pipe here, which the limit does not touch) names the file and where what fit is kept.
// The old file is left as it was.
TEST_F(MachineFiles, AWriteThatDoesNotFitFailsAndIsSaidOnce) {
    auto child = [this] {
        int said[2];
        const rlimit six{6, 6};
        put("old.dat", "p,r,0,5\r\nk,");  // longer than the limit lets a new file grow
        if (pipe(said) != 0 || dup2(said[1], 2) < 0 || setrlimit(RLIMIT_FSIZE, &six) != 0 ||
            signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
            std::_Exit(10);
        pc::FILE* f = pc::fopen("old.dat", "w+");
        if (f == nullptr) std::_Exit(11);
        if (pc::fprintf(f, "%c,", 'p') != 2 || pc::fprintf(f, "%c,", 'r') != 2) std::_Exit(12);
        if (pc::fprintf(f, "%d,", 10) != -1 || pc::fprintf(f, "%d\n", 5) != -1) std::_Exit(13);
        if (pc::fclose(f) != -1) std::_Exit(14);
        if (bytes("old.dat") != "p,r,0,5\r\nk,") std::_Exit(15);
        if (bytes("old.dat.unfinished") != "p,r,10") std::_Exit(16);
        close(said[1]);
        close(2);
        char text[512] = {};
        const ssize_t n = read(said[0], text, sizeof text - 1);
        const std::string err(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (err !=
            "velkor: cannot write the file 'old.dat': File too large; it stays as it was, and what was "
            "written of it is in 'old.dat.unfinished'\n")
            std::_Exit(17);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(MachineFiles, LongFormattedTextIsWrittenWhole) {
    const std::string text(5000, 'z');
    pc::FILE* f = pc::fopen("long.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc::fprintf(f, "%s\n", text.c_str()), 5001);
    pc::fclose(f);
    EXPECT_EQ(bytes("long.txt"), text + "\r\n");
}

TEST_F(MachineFiles, AppendAndUpdateModes) {
    put("a.dat", "one\r\n");
    pc::FILE* f = pc::fopen("a.dat", "a");
    ASSERT_NE(f, nullptr);
    pc::fprintf(f, "two\n");
    pc::fclose(f);
    EXPECT_EQ(bytes("a.dat"), "one\r\ntwo\r\n");

    // r+ reads, then writes where the reading stopped.
    f = pc::fopen("a.dat", "r+");
    ASSERT_NE(f, nullptr);
    char word[8] = {};
    ASSERT_EQ(pc::fscanf(f, "%7s", word), 1);
    pc::fprintf(f, "!");
    pc::fclose(f);
    EXPECT_EQ(bytes("a.dat"), "one!\ntwo\r\n");
}

// --- positions --------------------------------------------------------------------------------

TEST_F(MachineFiles, FtellLeadsBackToTheSameByteOverCrLf) {
    put("plan.dat", "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\nk,");
    pc::FILE* f = pc::fopen("plan.dat", "r");
    ASSERT_NE(f, nullptr);
    char c;
    int n;
    pc::fscanf(f, "%c,", &c);
    pc::fscanf(f, "%c,", &c);
    pc::fscanf(f, "%d,", &n);
    pc::fscanf(f, "%d\n", &n);  // consumes the CR LF and stops before 's'
    const long second = pc::ftell(f);
    EXPECT_EQ(second, 9);
    pc::fscanf(f, "%c,", &c);
    pc::fscanf(f, "%c,", &c);
    pc::fscanf(f, "%d,", &n);
    const long inside = pc::ftell(f);
    EXPECT_EQ(inside, 16);

    pc::rewind(f);
    ASSERT_EQ(pc::fscanf(f, "%c,", &c), 1);
    EXPECT_EQ(c, 'p');
    ASSERT_EQ(pc::fseek(f, second, pc::FROM_START), 0);
    ASSERT_EQ(pc::fscanf(f, "%c,", &c), 1);
    EXPECT_EQ(c, 's');
    ASSERT_EQ(pc::fseek(f, inside, pc::FROM_START), 0);
    ASSERT_EQ(pc::fscanf(f, "%d\n", &n), 1);
    EXPECT_EQ(n, 5);
    ASSERT_EQ(pc::fscanf(f, "%c,", &c), 1);
    EXPECT_EQ(c, 'l');
    pc::fclose(f);
}

TEST_F(MachineFiles, FtellCountsACharacterGivenBackAsUnread) {
    // "%d" stops at the CR of a CR LF and gives it back: the position is that of the CR.
    put("n.dat", "12\r\nx");
    pc::FILE* f = pc::fopen("n.dat", "r");
    ASSERT_NE(f, nullptr);
    int n;
    ASSERT_EQ(pc::fscanf(f, "%d", &n), 1);
    EXPECT_EQ(pc::ftell(f), 2);
    char c;
    ASSERT_EQ(pc::fscanf(f, "%c", &c), 1);
    EXPECT_EQ(c, '\n');
    EXPECT_EQ(pc::ftell(f), 4);
    pc::fclose(f);
}

// --- opening ----------------------------------------------------------------------------------

TEST_F(MachineFiles, OpensAndRefusesAsTheModesSay) {
    fs::create_directory("folder.dat");
    put("there.dat", "k,");
    EXPECT_EQ(pc::fopen("missing.dat", "r"), nullptr);
    EXPECT_EQ(pc::fopen("missing.dat", "r+"), nullptr);
    EXPECT_FALSE(fs::exists("missing.dat")) << "a read mode created the file";
    EXPECT_EQ(pc::fopen("folder.dat", "r"), nullptr);
    EXPECT_EQ(pc::fopen("folder.dat", "r+"), nullptr);
    EXPECT_EQ(pc::fopen("folder.dat", "w+"), nullptr);
    EXPECT_EQ(pc::fopen("nofolder/x.dat", "w+"), nullptr);
    EXPECT_EQ(pc::fopen("there.dat", "rw"), nullptr) << "a mode that is no mode";
    pc::FILE* f = pc::fopen("there.dat", "r+");
    ASSERT_NE(f, nullptr);
    pc::fclose(f);
    EXPECT_TRUE(fs::is_directory("folder.dat"));

    const std::vector<std::string> trace = machine_.trace();
    const std::vector<std::string> opens(trace.begin(), trace.end());
    EXPECT_EQ(opens, (std::vector<std::string>{"0 open missing.dat r fail", "0 open missing.dat r+ fail",
                                               "0 open folder.dat r fail", "0 open folder.dat r+ fail",
                                               "0 open folder.dat w+ fail", "0 open nofolder/x.dat w+ fail",
                                               "0 open there.dat rw fail", "0 open there.dat r+ ok"}));
}

// A FIFO named like a timetable would block the open until some other program wrote to it, with
// the program frozen and the train under way: it is refused in every mode, like a directory.
TEST_F(MachineFiles, AFifoOrADeviceIsNoTimetable) {
    ASSERT_EQ(mkfifo("pipe.dat", 0600), 0);
    for (const char* mode : {"r", "r+", "w+"}) EXPECT_EQ(pc::fopen("pipe.dat", mode), nullptr) << mode;
    EXPECT_EQ(pc::fopen("/dev/null", "r"), nullptr);
}

TEST_F(MachineFiles, TheTableIsReusedAndHasAnEnd) {
    put("x.dat", "k,");
    std::vector<pc::FILE*> open;
    for (int i = 0; i < pc::MAX_FILES; i++) {
        pc::FILE* f = pc::fopen("x.dat", "r");
        ASSERT_NE(f, nullptr) << "file " << i;
        open.push_back(f);
    }
    EXPECT_EQ(pc::fopen("x.dat", "r"), nullptr) << "more files than slots";
    EXPECT_EQ(pc::fclose(open[3]), 0);
    EXPECT_EQ(pc::fclose(open[3]), -1) << "closed twice";
    EXPECT_EQ(pc::fopen("x.dat", "r"), open[3]);
    for (pc::FILE* f : open) pc::fclose(f);
}

// --- the listing ------------------------------------------------------------------------------

TEST_F(MachineFiles, ListsTheTimetablesSortedInFiveColumns) {
    for (const char* name : {"zeta.dat", "Alpha.dat", "b.dat", "c.dat", "d.dat", "e.dat", "f.dat",
                             "a_sixteen_chars.dat", "notes.txt", "x.DAT", ".dat", "data"})
        put(name, "k,");
    fs::create_directory("folder.dat");
    fs::create_symlink("b.dat", "link.dat");
    fs::create_symlink("nowhere", "broken.dat");
    pc::restorecrtmode();
    EXPECT_EQ(pc::list_timetable_files(), 10);
    const std::string screen = machine_.text().dump();
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string row; std::getline(in, row);)
        rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    EXPECT_EQ(rows.at(0), "Alpha.dat       a_sixteen_chars.dat             b.dat           c.dat");
    EXPECT_EQ(rows.at(1), "d.dat           e.dat           f.dat           link.dat        x.DAT");
    EXPECT_EQ(rows.at(2), "zeta.dat");
    EXPECT_EQ(rows.at(3), "");
    EXPECT_EQ(machine_.text().cursor_row(), 3);
    EXPECT_EQ(machine_.text().cursor_col(), 0);
}

// --- names from DOS disks -----------------------------------------------------------------------

// Timetables copied from DOS disks have upper-case names; the program asks for the name as typed
// with ".dat" added. The exact file wins; else the one that differs only in case; of several, the
// first in the listing's order (byte order: upper case first).
struct CaseName {
    const char* label;
    const char* asked;               // the name the program opens
    std::vector<const char*> files;  // each holds its own name
    const char* mode;
    const char* opened;  // the file that was read or written; "" when the open fails
    const char* traced;  // the end of the trace line
};

class DosNames : public MachineFiles, public ::testing::WithParamInterface<CaseName> {};

TEST_P(DosNames, ANameFindsTheFileWhateverTheCase) {
    const CaseName& c = GetParam();
    for (const char* f : c.files) put(f, f);
    fs::create_directory("sub");
    put("sub/OKRUH.DAT", "sub/OKRUH.DAT");
    pc::FILE* file = pc::fopen(c.asked, c.mode);
    const std::string line = machine_.trace().back();
    const std::string traced = c.traced;
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), traced.size())), traced) << line;
    if (std::string(c.opened).empty()) {
        EXPECT_EQ(file, nullptr);
        return;
    }
    ASSERT_NE(file, nullptr);
    if (std::string(c.mode) == "w+") {
        pc::fprintf(file, "k,");
        pc::fclose(file);
        EXPECT_EQ(bytes(c.opened), "k,") << "written elsewhere";
        std::set<std::string> want(c.files.begin(), c.files.end());
        want.insert(c.opened);
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator("."))
            if (entry.is_regular_file()) found.insert(entry.path().filename().string());
        EXPECT_EQ(found, want) << "a new file beside the old one";
        return;
    }
    std::string text;
    for (char ch; pc::fscanf(file, "%c", &ch) == 1;) text += ch;
    EXPECT_EQ(text, c.opened);
    pc::fclose(file);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DosNames,
    ::testing::Values(
        CaseName{
            "upper_case_file", "priklad.dat", {"PRIKLAD.DAT"}, "r", "PRIKLAD.DAT", "r ok as PRIKLAD.DAT"},
        CaseName{
            "exact_file_first", "priklad.dat", {"PRIKLAD.DAT", "priklad.dat"}, "r+", "priklad.dat", "r+ ok"},
        CaseName{"first_of_several",
                 "priklad.dat",
                 {"Priklad.dat", "PRIKLAD.DAT"},
                 "r",
                 "PRIKLAD.DAT",
                 "r ok as PRIKLAD.DAT"},
        CaseName{"mixed_case_asked", "OKRUH.dat", {"okruh.dat"}, "r", "okruh.dat", "r ok as okruh.dat"},
        CaseName{"in_a_folder", "sub/okruh.dat", {}, "r", "sub/OKRUH.DAT", "r ok as sub/OKRUH.DAT"},
        CaseName{"overwritten_in_place",
                 "priklad.dat",
                 {"PRIKLAD.DAT"},
                 "w+",
                 "PRIKLAD.DAT",
                 "w+ ok as PRIKLAD.DAT"},
        CaseName{"no_such_file", "priklad.dat", {"other.dat"}, "r", "", "r fail"},
        CaseName{"new_file", "novy.dat", {}, "w+", "novy.dat", "w+ ok"}),
    [](const ::testing::TestParamInfo<CaseName>& p) { return std::string(p.param.label); });

TEST_F(MachineFiles, AnEmptyFolderListsNothing) {
    pc::restorecrtmode();
    EXPECT_EQ(pc::list_timetable_files(), 0);
    EXPECT_EQ(machine_.text().cursor_row(), 0);
    EXPECT_EQ(machine_.text().cursor_col(), 0);
}

}  // namespace
