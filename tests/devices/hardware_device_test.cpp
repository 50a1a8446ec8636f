// The real-port devices (ppdev and direct x86 I/O) checked through a fake system-call layer: the
// calls they make, in order, and what they say when the port cannot be had. No test here touches
// a port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_port_calls.h"
#include "platform/devices/devices.h"

namespace {

using pc::DeviceError;

using testing_support::FakeSyscalls;
using testing_support::FD;

using Calls = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// ppdev

TEST(Ppdev, ClaimsExclusivelyAccessesTheRegistersAndReleases) {
    // The fake keeps a text log of the calls in the order they are made, and every expectation
    // below compares that whole log, so an extra, missing or swapped call fails the test. It is
    // declared before the port because destroying the port still makes calls through it.
    FakeSyscalls sys;
    std::string error;
    auto port = pc::open_ppdev_device("ppdev:/dev/parport0", "/dev/parport0", sys, error);
    ASSERT_TRUE(port) << error;
    // PPEXCL has to come before PPCLAIM: ppdev takes the request for exclusive use only while the
    // port is not yet claimed.
    EXPECT_EQ(sys.calls, (Calls{"open /dev/parport0 rw", "ioctl 7 PPEXCL", "ioctl 7 PPCLAIM"}));
    EXPECT_TRUE(sys.open_flags & O_CLOEXEC) << "a program started from here would hold the port open";
    EXPECT_EQ(port->name(), "ppdev:/dev/parport0");
    EXPECT_TRUE(port->changes_by_itself());

    // Emptied so that the next comparison covers the register accesses alone and not the calls
    // made while opening.
    sys.calls.clear();
    sys.status = 0x08 | 0x80;
    sys.control = 0x0C;
    port->write_data(0, 0x47);
    EXPECT_EQ(port->read_data(0), 0x47);
    EXPECT_EQ(port->read_status(0), 0x88);  // the whole register, as the port gives it
    EXPECT_EQ(port->read_control(0), 0x0C);
    // One ioctl for each access, with nothing cached: even reading back the data just written asks
    // the driver. The log shows the ppdev byte in decimal, so 0x47 appears as 71.
    EXPECT_EQ(sys.calls,
              (Calls{"ioctl 7 PPWDATA 71", "ioctl 7 PPRDATA", "ioctl 7 PPRSTATUS", "ioctl 7 PPRCONTROL"}));

    sys.calls.clear();
    // Destroying the device is what gives the port back. The release needs the descriptor, so it
    // must come before the close.
    port.reset();
    EXPECT_EQ(sys.calls, (Calls{"ioctl 7 PPRELEASE", "close 7"}));
}

TEST(Ppdev, SaysWhyThePortCannotBeHadAndWhatToDo) {
    // `failing` is the call that the fake makes fail with `error_number`. `calls` is the full log
    // expected, including the failing call itself and the clean-up after it.
    struct Case {
        const char* failing;
        int error_number;
        const char* remedy;
        Calls calls;
    };
    // The log shows where opening stops. When PPEXCL fails, PPCLAIM is not tried and the
    // descriptor is closed at once; when open fails, there is nothing to close.
    const Case cases[] = {
        {"open", ENOENT, "load the driver: sudo modprobe ppdev", {"open /dev/parport0 rw"}},
        {"open",
         EACCES,
         "add yourself to the lp group: sudo usermod -aG lp $USER, then log in again",
         {"open /dev/parport0 rw"}},
        {"open", EBUSY, "another program holds the port", {"open /dev/parport0 rw"}},
        {"PPCLAIM",
         EBUSY,
         "another program holds the port",
         {"open /dev/parport0 rw", "ioctl 7 PPEXCL", "ioctl 7 PPCLAIM", "close 7"}},
        {"PPEXCL",
         EBUSY,
         "another program holds the port",
         {"open /dev/parport0 rw", "ioctl 7 PPEXCL", "close 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " " + std::strerror(c.error_number));
        FakeSyscalls sys;
        sys.failures[c.failing] = c.error_number;
        std::string error;
        EXPECT_FALSE(pc::open_ppdev_device("ppdev:/dev/parport0", "/dev/parport0", sys, error));
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the prefix; a prefix found further on would give npos.
        EXPECT_EQ(error.rfind("velkor: ", 0), 0u) << error;
        EXPECT_NE(error.find("ppdev:/dev/parport0"), std::string::npos) << error;
        // The system's own reason must stand beside the remedy, so that a user whom the remedy
        // does not help can still see what went wrong.
        EXPECT_NE(error.find(std::strerror(c.error_number)), std::string::npos) << error;
        EXPECT_NE(error.find(c.remedy), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(sys.calls, c.calls);  // a port opened but not claimed is closed again, never released
    }
}

// The machine reports a DeviceError as "velkor: the port device '<name>' failed: <what>", so what
// the device says is the bare reason.
TEST(Ppdev, AFailureWhileRunningIsADeviceErrorWithTheReason) {
    for (const char* failing : {"PPWDATA", "PPRDATA", "PPRSTATUS"}) {
        SCOPED_TRACE(failing);
        FakeSyscalls sys;
        std::string error;
        auto port = pc::open_ppdev_device("ppdev:/dev/parport1", "/dev/parport1", sys, error);
        ASSERT_TRUE(port);
        // Set only after the port is open, so that opening succeeds and the failure falls on a
        // register access.
        sys.failures[failing] = EIO;
        try {
            // The three accesses run in the order of the list above, so the ones before the
            // failing call must succeed. With PPRSTATUS failing, the write and the data read pass
            // and read_status throws.
            port->write_data(0, 0x40);
            port->read_data(0);
            port->read_status(0);
            // Reached only when none of the three threw. It records the failure without leaving
            // the test, so the release below is still checked.
            ADD_FAILURE() << "no DeviceError";
        } catch (const DeviceError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find("velkor"), std::string::npos) << what;
            EXPECT_NE(what.find(std::strerror(EIO)), std::string::npos) << what;
        }
        sys.calls.clear();
        port.reset();
        // An I/O error must not cost the clean-up: the claim is still held after the exception and
        // has to be given up as usual.
        EXPECT_EQ(sys.calls, (Calls{"ioctl 7 PPRELEASE", "close 7"}));
    }
}

// ---------------------------------------------------------------------------------------------
// Direct x86 port I/O

TEST(DirectIo, GetsTheRightForThreePortsAndUsesThem) {
    FakeSyscalls sys;
    std::string error;
    auto port = pc::open_io_device("io:0x378", "0x378", sys, error);
    ASSERT_TRUE(port) << error;
    // The arguments are the first port, the number of ports and on or off. Three ports from 0x378
    // cover data at 0x378, status at 0x379 and control at 0x37a.
    EXPECT_EQ(sys.calls, (Calls{"ioperm 0x378 3 1"}));
    EXPECT_TRUE(port->changes_by_itself());

    sys.calls.clear();
    sys.status = 0x78;
    sys.control = 0x0C;
    port->write_data(0, 0x5F);
    EXPECT_EQ(port->read_data(0), 0x5F);
    EXPECT_EQ(port->read_status(0), 0x78);
    EXPECT_EQ(port->read_control(0), 0x0C);
    EXPECT_EQ(sys.calls, (Calls{"outb 0x5f 0x378", "inb 0x378", "inb 0x379", "inb 0x37a"}));

    sys.calls.clear();
    port.reset();
    // The same range as was asked for, now with 0 to give the right up again.
    EXPECT_EQ(sys.calls, (Calls{"ioperm 0x378 3 0"}));
}

TEST(DirectIo, ReadsTheBaseAddressInHex) {
    struct Case {
        const char* text;
        bool ok;
        unsigned address;
    };
    // The text is hex with or without a prefix: "888" means 0x888, not decimal 888, which would be
    // 0x378. Signs and spaces, some of which strtoul would let through, are refused, as is a
    // second prefix. 0xffff is the highest address and 0x10000 is one too many.
    const Case cases[] = {
        {"0x378", true, 0x378},   {"378", true, 0x378},  {"0X278", true, 0x278}, {"3bc", true, 0x3bc},
        {"0xffff", true, 0xffff}, {"xyz", false, 0},     {"", false, 0},         {"0x", false, 0},
        {"0x10000", false, 0},    {"-378", false, 0},    {"+378", false, 0},     {"378 ", false, 0},
        {" 378", false, 0},       {"0x0x378", false, 0}, {"888", true, 0x888},
    };
    for (const Case& c : cases) {
        unsigned address = 0;
        EXPECT_EQ(pc::parse_port_address(c.text, address), c.ok) << '"' << c.text << '"';
        // The address counts only on success; what a refused text leaves in it is not laid down
        // here.
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
}

TEST(DirectIo, RefusesWhatItCannotReach) {
    struct Case {
        const char* address;
        int ioperm_error;  // 0: ioperm is never asked
        const char* says;
    };
    // The limit applies to all three ports: 0x3fe + 2 is 0x400, the first port past ioperm's
    // reach, while 0x3fd + 2 is 0x3ff, the last one within it.
    const Case cases[] = {
        {"0x378", EPERM, "needs root or CAP_SYS_RAWIO: run as root, or use ppdev:/dev/parport0"},
        {"xyz", 0, "give the base address in hex, e.g. io:0x378"},
        {"0x3fe", 0, "use ppdev:/dev/parportN"},  // ioperm reaches only the first 1024 ports
        {"0xd010", 0, "use ppdev:/dev/parportN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        FakeSyscalls sys;
        if (c.ioperm_error) sys.failures["ioperm"] = c.ioperm_error;
        const std::string name = std::string("io:") + c.address;
        std::string error;
        EXPECT_FALSE(pc::open_io_device(name, c.address, sys, error));
        EXPECT_EQ(error.rfind("velkor: ", 0), 0u) << error;
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // A bad or unreachable address must be refused before any system call; only the EPERM case
        // gets as far as ioperm.
        EXPECT_EQ(sys.calls.size(), c.ioperm_error ? 1u : 0u);
    }
    FakeSyscalls sys;
    std::string error;
    EXPECT_TRUE(pc::open_io_device("io:0x3fd", "0x3fd", sys, error)) << "the last base whose three ports fit";
}

// ---------------------------------------------------------------------------------------------
// The all-stop from a crash signal's handler: one write of 0 to the data register, straight to the
// hardware, whatever the device last did.

TEST(CrashStop, WritesTheAllStopStraightToTheHardware) {
    struct Case {
        const char* device;
        Calls calls;
    };
    const Case cases[] = {
        {"ppdev:/dev/parport0", {"ioctl 7 PPWDATA 0"}},
        {"io:0x278", {"outb 0x0 0x278"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        FakeSyscalls sys;
        std::string error;
        const std::string spec = c.device;
        // What follows the first colon is the path or the address: "io:0x278" gives "0x278".
        const std::string rest = spec.substr(spec.find(':') + 1);
        auto port = spec.rfind("io:", 0) == 0 ? pc::open_io_device(spec, rest, sys, error)
                                              : pc::open_ppdev_device(spec, rest, sys, error);
        ASSERT_TRUE(port) << error;
        // A command other than 0 goes out first, so the 0 found in the data register at the end
        // can only come from the stop.
        port->write_data(0, 0x4F);
        sys.calls.clear();
        port->stop_from_signal();
        // Compared as a whole, so a release, a close or a register read made on the way would fail
        // as well.
        EXPECT_EQ(sys.calls, c.calls);
        EXPECT_EQ(sys.data, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Choosing a device by name

TEST(OpenPortDevice, NamesEveryBadFormAndWhatToUse) {
    struct Case {
        const char* device;
        const char* says;
    };
    // `says` need only be a part of the message. The first case spells out the full list of forms,
    // and the later ones check just enough to tell which message was given.
    const Case cases[] = {
        {"lpt1",
         "use sim, sim:never, sim:instant, sim:manual, script, ppdev:/dev/parportN, io:0x378, "
         "serial:/dev/ttyX, gpio:CHIP:PINS or dccex:LINE"},
        {"", "use sim, sim:never"},
        {"SIM", "use sim, sim:never"},
        {"sim:fast", "use sim, sim:never, sim:instant or sim:manual"},
#if defined(__x86_64__) || defined(__i386__)
        {"io:xyz", "give the base address in hex, e.g. io:0x378"},
        {"io:", "give the base address in hex"},
#else
        {"io:0x378", "direct port I/O exists only on x86 PCs: use ppdev:/dev/parport0"},
#endif
        {"ppdev:", "give its path, e.g. ppdev:/dev/parport0"},
        {"serial:", "give the bridge's tty"},
        {"ppdev:/nonexistent/parport9", "load the driver: sudo modprobe ppdev"},
        {"serial:/nonexistent/ttyUSB9", "check the path"},
        {"dccex:", "names no line"},
        {"dccex:/nonexistent/ttyACM9", "check the path"},
        {"dccex:/dev/ttyACM0,cab=0", "the locomotive's DCC address is 1 to 10239"},
        {"dccex:tcp:no-such-host.invalid", "check the station's name or give its address"},
    };
    const pc::SimLayout layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        std::string error;
        // No fake is passed here, so these names reach the real system. The paths are chosen not
        // to exist, and the host name ends in .invalid, a domain reserved never to resolve.
        EXPECT_FALSE(pc::open_port_device(c.device, layout, error));
        EXPECT_EQ(error.rfind("velkor: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.device), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(OpenPortDevice, OpensTheSimulatedAndScriptedDevicesByName) {
    const pc::SimLayout layout;
    for (const char* device : {"sim", "sim:never", "sim:instant", "script"}) {
        std::string error;
        const auto port = pc::open_port_device(device, layout, error);
        ASSERT_TRUE(port) << device << ": " << error;
        // The device reports the name it was opened by, unchanged, so messages can quote what the
        // user typed.
        EXPECT_EQ(port->name(), device);
        // The opposite of the ppdev and direct I/O devices, which answer true.
        EXPECT_FALSE(port->changes_by_itself()) << device;
    }
}

}  // namespace
