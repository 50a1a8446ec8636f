// The port device of a scripted session: the arrival bit is what the key script's last "sensor"
// line said, and the data register reads back the last byte written to it.
#pragma once

#include "platform/parts/port_device.h"

namespace pc {

class ScriptDevice final : public PortDevice, public ScriptSensor {
public:
    ScriptSensor* script_sensor() override { return this; }
    void write_data(std::uint64_t, std::uint8_t value) override { data_ = value; }
    std::uint8_t read_data(std::uint64_t) override { return data_; }
    std::uint8_t read_status(std::uint64_t) override { return arrived_ ? lpt::ARRIVED : 0; }
    void set_sensor(bool arrived) override { arrived_ = arrived; }
    std::string name() const override { return "script"; }
    std::string describe(std::uint64_t) const override { return arrived_ ? "sensor 1" : "sensor 0"; }

private:
    std::uint8_t data_ = 0;
    bool arrived_ = false;
};

}  // namespace pc
