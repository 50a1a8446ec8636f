// The command bytes that a timetable's records put on the port in a whole automatic run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using testing_support::Session;

TEST(RecordCommands, EachRecordSendsItsComposedByteAndTheRunEndsStopped) {
    Session s;
    // One second each, so every record is counted down and none waits for the sensor.
    s.file("plan.dat",
           "p,r,1,3\r\n"   // right, fast
           "p,p,1,3\r\n"   // right, slow
           "l,r,1,14\r\n"  // left, fast
           "l,p,1,0\r\n"   // left, slow
           "s,r,1,0\r\n"   // stop: the same byte as the all-stop
           "s,p,1,3\r\n"   // stop, slow bit kept
           "x,q,1,7\r\n"   // characters the format does not define: right, fast
           "p,r,1,15\r\n"  // the station no layout has: runs, never arrives
           "s,p,1,20\r\n"  // a station the byte cannot hold: the all-stop, not 0x14 (slow to 4)
           "p,r,1,36\r\n"  // and not 0x64 (left to 4)
           "k,");
    s.run(leave_title() + wait_ms(1300) + menu_key("g") + wait_ms(1500) + type_name("plan") +
          "wait 30000\nkey Enter\nwait 500\n");  // Enter for the run's closing prompt
    const std::vector<int> expected = {0x43, 0x53, 0x6E, 0x70, 0x00, 0x13, 0x47, 0x4F, 0x00, 0x00,
                                       0x00,   // the run's end, before its last prompt
                                       0x00};  // and once more as it leaves
    EXPECT_EQ(s.data_writes(), expected);
    EXPECT_TRUE(s.events("inport").empty()) << "no record here waits for the sensor";
}

}  // namespace
