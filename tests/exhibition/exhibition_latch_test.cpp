// The exhibition and a latched stop: once the train was stopped for a reason a person must see to
// (the trace's "latch" line), the exhibition starts no further run. Headless, with nobody to see
// the screen, the program ends with its own status; in the window it stays for the person. The
// program runs in-process on the headless machine, the latch's trace line given to the exhibition
// at a chosen step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "exhibition.h"
#include "platform/devices/sim_device.h"
#include "platform/machine.h"
#include "shell/shell.h"
#include "sim_layout.h"

namespace {

using velkor::Exhibition;

const char* const PLAN = "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\nk,";

// Gives the exhibition the latch's trace line when the run sends `command`.
class LatchAt final : public pc::Watch {
public:
    LatchAt(Exhibition& exhibition, int command) : exhibition_(exhibition), command_(command) {}
    void data_written(std::uint64_t now_us, int byte) override {
        if (!done_ && byte == command_) {
            done_ = true;
            exhibition_.trace_line(std::to_string(now_us / 1000) + " latch bridge reset");
        }
    }

private:
    Exhibition& exhibition_;
    int command_;
    bool done_ = false;
};

std::string slurp(std::FILE* f) {
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
}

struct Outcome {
    int status = -1;
    int runs = 0;
    std::vector<int> writes;
    std::vector<std::string> trace;
    std::string journal, errors;
};

// A repeated exhibition of the plan, the latch given at the run's command `latch_command` (-1:
// never); with `end_ms`, a person ends the run going on then (ESC, 'a').
Outcome exhibit(bool attended, int latch_command, std::uint64_t end_ms = 0) {
    char name[] = "/tmp/velkor-exhibition-XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    std::ofstream(dir / "plan.dat", std::ios::binary) << PLAN;

    std::FILE* journal = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    Exhibition::Plan plan;
    plan.file = (dir / "plan.dat").string();
    plan.repeat = true;
    plan.attended = attended;
    Exhibition exhibition(plan, journal, errors);
    LatchAt latch(exhibition, latch_command);

    pc::MachineConfig config;
    for (int code : exhibition.start_keys()) {
        pc::ScriptEvent key;
        key.value = code;
        config.script.events.push_back(key);
    }
    if (end_ms) {
        for (int code : {27, int{'a'}}) {
            pc::ScriptEvent key;
            key.at_us = end_ms * 1000;
            key.value = code;
            config.script.events.push_back(key);
        }
        config.script.end_us = end_ms * 1000;
    }
    config.device =
        std::make_unique<pc::SimDevice>(velkor::sim_layout(), pc::SimDevice::Sensor::normal, "sim");
    config.host_names[exhibition.opened_name()] = plan.file;
    config.watches = {&exhibition, &latch};
    config.keep_trace = true;

    Outcome out;
    {
        pc::Machine machine(std::move(config));
        exhibition.attach(machine);
        pc::Machine* before = pc::install_machine(&machine);
        out.status = machine.run(velkor::main);
        pc::install_machine(before);
        out.trace = machine.trace_lines();
    }
    out.runs = exhibition.runs_begun();
    for (const std::string& line : out.trace) {
        const std::size_t at = line.find(" outport 0x378 0x");
        if (at != std::string::npos)
            out.writes.push_back(std::stoi(line.substr(at + 17), nullptr, 16) & 0xff);
    }
    out.journal = slurp(journal);
    out.errors = slurp(errors);
    std::fclose(journal);
    std::fclose(errors);
    std::filesystem::remove_all(dir);
    return out;
}

TEST(ExhibitionLatch, HeadlessTheProgramEndsWithTheTrainStoppedAndAStatusOfItsOwn) {
    for (int command : {0x45, 0x72}) {
        SCOPED_TRACE(command);
        const Outcome out = exhibit(false, command);
        EXPECT_EQ(out.status, Exhibition::STOPPED_FOR_A_PERSON);
        EXPECT_EQ(out.runs, 1);
        EXPECT_EQ(out.writes.back(), 0);
        bool stop_traced = false;
        for (const std::string& line : out.trace)
            stop_traced |= line.find(" exhibition-stop") != std::string::npos;
        EXPECT_TRUE(stop_traced);
        EXPECT_EQ(
            out.errors,
            "velkor: the exhibition stops: the train was stopped (bridge reset); it is not started again "
            "without a person: start the program again once the layout is seen to\n");
        // The command that latched was the last the run sent: the program ended at its next wait.
        EXPECT_EQ(std::vector<int>(out.writes.end() - 2, out.writes.end()), (std::vector<int>{command, 0}));
    }
}

TEST(ExhibitionLatch, InTheWindowTheRunGoesToItsEndAndNoFurtherRunBegins) {
    const Outcome out = exhibit(true, 0x45);
    // The run ends, its end prompt waits for the person; in this session nobody comes.
    EXPECT_EQ(out.status, 3);
    EXPECT_EQ(out.runs, 1);
    EXPECT_EQ(out.writes, (std::vector<int>{0x45, 0x05, 0x72, 0x00}));
    EXPECT_NE(out.errors.find("it is not started again without a person: the screen says what to do"),
              std::string::npos)
        << out.errors;
    EXPECT_NE(out.journal.find("run 1 of "), std::string::npos);
    EXPECT_EQ(out.journal.find("run 2 of "), std::string::npos) << out.journal;
}

TEST(ExhibitionLatch, WithoutALatchTheSameSessionGoesOnRunAfterRun) {
    // The control: the same exhibition with no latch runs until the person ends it.
    const Outcome out = exhibit(false, -1, 200000);
    EXPECT_EQ(out.status, 3);
    EXPECT_GE(out.runs, 6);
    EXPECT_EQ(out.errors, "");
}

}  // namespace
