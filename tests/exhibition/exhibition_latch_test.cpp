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
#include "platform/machine/machine.h"
#include "shell/shell.h"
#include "track/sim_layout.h"

namespace {

using velkor::Exhibition;

const char* const PLAN = "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\nk,";

// Latches the machine's port, as a fault would, the `nth` time the run writes `command`.
class LatchAt final : public pc::Watch {
public:
    LatchAt(int command, int nth = 1) : command_(command), left_(nth) {}
    void attach(pc::Machine& machine) { machine_ = &machine; }
    void event(const pc::Event& event) override {
        const auto* write = std::get_if<pc::events::PortWrite>(&event.what);
        if (write && write->port == 0x378 && (write->value & 0xff) == command_ && --left_ == 0)
            machine_->latch("bridge reset");
    }

private:
    int command_;
    int left_;
    pc::Machine* machine_ = nullptr;
};

// The simulated layout whose line fails, as an unplugged device does, at the first write of
// `command`; every write after that is discarded by the machine.
class FailsAt final : public pc::PortDevice {
public:
    FailsAt(std::unique_ptr<pc::SimDevice> train, int command)
        : train_(std::move(train)), command_(command) {}
    void write_data(std::uint64_t now_us, std::uint8_t value) override {
        if (value == command_) throw pc::DeviceError("the line went away");
        train_->write_data(now_us, value);
    }
    std::uint8_t read_data(std::uint64_t now_us) override { return train_->read_data(now_us); }
    std::uint8_t read_status(std::uint64_t now_us) override { return train_->read_status(now_us); }
    std::optional<std::uint64_t> next_change_us(std::uint64_t now_us) const override {
        return train_->next_change_us(now_us);
    }
    std::string name() const override { return "failing"; }

private:
    std::unique_ptr<pc::SimDevice> train_;
    int command_;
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
    std::vector<int> writes;   // as the program wrote them, held back or not
    std::vector<int> reached;  // what the latch let through to the train
    int train_data = -1;       // what the train's data register holds at the end
    std::vector<std::string> trace;
    std::string journal, errors;
};

// A repeated exhibition of the plan, latched at the `nth` write of `latch_command` (-1: never);
// with `end_ms`, a person ends the run going on then (ESC, 'a').
Outcome exhibit(bool attended, int latch_command, std::uint64_t end_ms = 0, const char* timetable = PLAN,
                int fail_command = -1) {
    char name[] = "/tmp/velkor-exhibition-XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    std::ofstream(dir / "plan.dat", std::ios::binary) << timetable;

    std::FILE* journal = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    Exhibition::Plan plan;
    plan.file = (dir / "plan.dat").string();
    plan.repeat = true;
    plan.attended = attended;
    Exhibition exhibition(plan, journal, errors);
    LatchAt latch(latch_command);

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
    auto device = std::make_unique<pc::SimDevice>(velkor::sim_layout(), pc::SimDevice::Sensor::normal, "sim");
    pc::SimDevice* train = device.get();
    if (fail_command >= 0) {
        config.device = std::make_unique<FailsAt>(std::move(device), fail_command);
    } else {
        config.device = std::move(device);
    }
    config.host_names[exhibition.opened_name()] = plan.file;
    config.watches = {&exhibition, &latch};
    config.keep_trace = true;

    Outcome out;
    {
        pc::Machine machine(std::move(config));
        exhibition.attach(machine);
        latch.attach(machine);
        pc::Machine* before = pc::install_machine(&machine);
        out.status = machine.run(velkor::main);
        pc::install_machine(before);
        out.trace = machine.trace_lines();
        out.train_data = train->read_data(machine.now_us());
    }
    out.runs = exhibition.runs_begun();
    for (const std::string& line : out.trace) {
        const std::size_t at = line.find(" outport 0x378 0x");
        if (at == std::string::npos) continue;
        const int byte = std::stoi(line.substr(at + 17), nullptr, 16) & 0xff;
        out.writes.push_back(byte);
        if (line.find(" held") == std::string::npos) out.reached.push_back(byte);
    }
    out.journal = slurp(journal);
    out.errors = slurp(errors);
    std::fclose(journal);
    std::fclose(errors);
    std::filesystem::remove_all(dir);
    return out;
}

bool traced(const Outcome& out, const std::string& event) {
    return std::any_of(out.trace.begin(), out.trace.end(),
                       [&](const std::string& line) { return line.find(event) != std::string::npos; });
}

TEST(ExhibitionLatch, HeadlessTheProgramEndsWithTheTrainStoppedAndAStatusOfItsOwn) {
    // In the middle of a run, at its last step, and at its end, when the next run's keys are
    // already waiting.
    for (int command : {0x45, 0x72, 0x00}) {
        SCOPED_TRACE(command);
        const Outcome out = exhibit(false, command);
        EXPECT_EQ(out.status, Exhibition::STOPPED_FOR_A_PERSON);
        EXPECT_EQ(out.runs, 1);
        EXPECT_EQ(out.train_data, 0);
        EXPECT_TRUE(traced(out, " exhibition-stop"));
        EXPECT_EQ(
            out.errors,
            "velkor: the exhibition stops: the train was stopped (bridge reset); it is not started again "
            "without a person: start the program again once the layout is seen to\n");
    }
}

TEST(ExhibitionLatch, InTheWindowNoFurtherRunBeginsAndTheEndPromptWaitsForThePerson) {
    // A run whose last steps need no arrival goes to its end with the train held stopped.
    const Outcome out = exhibit(true, 0x05, 0, "p,r,0,5\r\ns,s,10,5\r\nk,");
    EXPECT_EQ(out.status, 3) << "nobody comes to the end prompt in this session";
    EXPECT_EQ(out.runs, 1);
    EXPECT_EQ(out.writes, (std::vector<int>{0x45, 0x05, 0x00}));
    EXPECT_EQ(out.reached, (std::vector<int>{0x45, 0x05, 0x00}))
        << "the 0x05 that latched is traced before the latch";
    EXPECT_EQ(out.train_data, 0);
    EXPECT_NE(out.errors.find("it is not started again without a person: the screen says what to do"),
              std::string::npos)
        << out.errors;
    EXPECT_NE(out.journal.find("run 1 of "), std::string::npos);
    EXPECT_EQ(out.journal.find("run 2 of "), std::string::npos) << out.journal;
}

TEST(ExhibitionLatch, ARunThatTheExhibitionsKeysStartAfterALatchDoesNotLiftIt) {
    // The latch comes at the run's end, the next run's keys already in the type-ahead: the next
    // run begins, but with the train held stopped, and its banner stays.
    const Outcome out = exhibit(true, 0x00);
    EXPECT_EQ(out.runs, 2);
    EXPECT_TRUE(traced(out, "latch kept: no key from a person since"));
    EXPECT_FALSE(traced(out, "unlatch"));
    // The running commands after the latch are held back; the stand at 5 goes through.
    bool after = false;
    int held = 0, through = 0;
    for (const std::string& line : out.trace) {
        after |= line.find(" latch bridge reset") != std::string::npos;
        if (!after) continue;
        const std::size_t at = line.find(" outport 0x378 ");
        if (at == std::string::npos) continue;
        const int value = std::stoi(line.substr(at + 15, 6), nullptr, 16);
        const bool is_held = line.find(" held") != std::string::npos;
        EXPECT_EQ(is_held, (value & 0x40) != 0) << line;
        held += is_held;
        through += value == 0x05 && !is_held;
    }
    EXPECT_GE(held, 2) << "the next run's steps to 5 and to 2";
    EXPECT_GE(through, 1) << "the next run's stand at 5";
    EXPECT_EQ(out.train_data, 0);
}

TEST(ExhibitionLatch, ADeviceThatFailsEndsTheHeadlessExhibitionAsALatchDoes) {
    // The second step's write finds the line gone: the run would wait for ever for an arrival at 2.
    const Outcome out = exhibit(false, -1, 0, PLAN, 0x72);
    EXPECT_EQ(out.status, Exhibition::STOPPED_FOR_A_PERSON);
    EXPECT_EQ(out.runs, 1);
    EXPECT_EQ(out.train_data, 0x05) << "the train keeps what reached it before the line went away";
    EXPECT_NE(
        out.errors.find(
            "the exhibition stops: port device failed (failing); the train stands: start the program again"),
        std::string::npos)
        << out.errors;
}

TEST(ExhibitionLatch, WithoutALatchTheSameSessionGoesOnRunAfterRun) {
    // The control: the same exhibition with no latch runs until the person ends it.
    const Outcome out = exhibit(false, -1, 200000);
    EXPECT_EQ(out.status, 3);
    EXPECT_GE(out.runs, 6);
    EXPECT_EQ(out.errors, "");
}

}  // namespace
