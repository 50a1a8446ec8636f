// VELKOR's serial bridge for an Arduino Uno (ATmega328P, 16 MHz): it stands in for a PC's printer
// port. Each byte that comes over the USB serial line is the port's new data register: the bridge
// puts it on D2..D9 (bit 0 on D2 ... bit 7 on D9) and answers it with the status register. The
// arrival input on D10 is the status register's bit 3; its changes are reported as they happen.
// docs/serial-bridge.md describes the protocol, the wiring and how to load this sketch.
//
// The line: 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control.
//   computer -> bridge  the command byte: bit 6 run, bit 5 left, bit 4 slow, bits 3..0 the station.
//   bridge -> computer  0x80 | status: the answer to a command, one per byte received, in order;
//                       status (bit 7 clear): the arrival input changed, and once at the start.
//   status              0x08 while D10 is high (the train has arrived), else 0.
//
// A watchdog: while the command on the pins has the run bit set and no byte has come for a
// second, the bridge puts the all-stop (0) on the pins. The computer repeats a running command
// every 250 ms, so the train stops when the program dies or the cable is pulled; the next command
// that comes is put on the pins as ever.

#include <avr/sleep.h>

// D2..D7 are bits 2..7 of port D, D8 and D9 bits 0 and 1 of port B, D10 bit 2 of port B.
const uint8_t PORTD_COMMAND_PINS = 0xFC;  // command bits 0..5
const uint8_t PORTB_COMMAND_PINS = 0x03;  // command bits 6 (run, D8) and 7 (D9)
const uint8_t PORTB_RUN_PIN = 0x01;       // D8
const uint8_t PORTB_ARRIVED_PIN = 0x04;   // D10

const uint8_t RUN = 0x40;             // the run bit of a command
const uint8_t LOW_BITS = 0x3F;        // the command bits on port D
const uint8_t STATUS_ARRIVED = 0x08;  // the status while D10 is high
const uint8_t ANSWER = 0x80;          // marks the answer to a command

const unsigned long WATCHDOG_MS = 1000;  // the silence that stops a running train
const unsigned long HOLD_MS = 5;         // the least time between two reports of a change
const unsigned int SETTLE_US = 100;      // for the layout's electronics to follow a new command

uint8_t on_pins = 0;             // the command the pins show
unsigned long last_byte_at = 0;  // when the last byte came
uint8_t reported = 0;            // the status the computer last heard
unsigned long changed_at = 0;    // when a change was last reported

// Puts a command on the pins. The two ports cannot change at the same instant, so the order of
// the writes matters: the run bit goes off first and on last, so that between the writes the pins
// never show the run bit with any other bits than the old or the new command's. A repeated command
// leaves the pins alone.
void put_on_pins(uint8_t command) {
    if (command == on_pins) return;
    if ((command ^ on_pins) & LOW_BITS) {
        if (on_pins & RUN) PORTB &= (uint8_t)~PORTB_RUN_PIN;
        PORTD = (uint8_t)((PORTD & ~PORTD_COMMAND_PINS) | (uint8_t)(command << 2));
    }
    PORTB = (uint8_t)((PORTB & ~PORTB_COMMAND_PINS) | (uint8_t)(command >> 6));
    on_pins = command;
}

uint8_t arrival_status() {
    return (PINB & PORTB_ARRIVED_PIN) ? STATUS_ARRIVED : 0;
}

// A change on D10 only wakes the bridge from its sleep; loop() looks at the input.
EMPTY_INTERRUPT(PCINT0_vect)

// Whether a change of D10 is still to be reported.
bool change_to_report() {
    return arrival_status() != reported && millis() - changed_at >= HOLD_MS;
}

// Sleeps until something happens: a byte comes (the UART), the millisecond tick (timer 0), or D10
// changes (its pin-change interrupt). Idle sleep keeps the UART and the timers running. With the
// interrupts off, the look at what there is to do and the sleep cannot miss a byte or a change
// that comes in between: the instruction after sei() runs before any interrupt is taken.
void sleep_until_something_happens() {
    set_sleep_mode(SLEEP_MODE_IDLE);
    cli();
    if (Serial.available() == 0 && !change_to_report()) {
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
    sei();
}

void setup() {
    // All low before they become outputs: the all-stop from the first instant. D10 is an input
    // without the pull-up (a 10 k resistor to ground holds it low while the sensor is open).
    PORTD &= (uint8_t)~PORTD_COMMAND_PINS;
    PORTB &= (uint8_t) ~(PORTB_COMMAND_PINS | PORTB_ARRIVED_PIN);
    DDRD |= PORTD_COMMAND_PINS;
    DDRB |= PORTB_COMMAND_PINS;
    DDRB &= (uint8_t)~PORTB_ARRIVED_PIN;
    PCMSK0 |= (uint8_t)(1 << PCINT2);  // D10 is PCINT2
    PCICR |= (uint8_t)(1 << PCIE0);
    Serial.begin(115200);  // 8 data bits, no parity, 1 stop bit
    reported = arrival_status();
    changed_at = millis();
    Serial.write(reported);  // the input as it is at the start
}

void loop() {
    while (Serial.available() > 0) {
        put_on_pins((uint8_t)Serial.read());
        last_byte_at = millis();
        delayMicroseconds(SETTLE_US);
        reported = arrival_status();
        Serial.write((uint8_t)(ANSWER | reported));
    }
    if ((on_pins & RUN) && millis() - last_byte_at >= WATCHDOG_MS) put_on_pins(0);
    // A change is reported at once; a contact that bounces is reported again only after HOLD_MS,
    // and only if it then reads otherwise than last reported.
    if (change_to_report()) {
        reported = arrival_status();
        changed_at = millis();
        Serial.write(reported);
    }
    sleep_until_something_happens();
}
