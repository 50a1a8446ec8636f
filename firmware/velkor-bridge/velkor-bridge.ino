// VELKOR's serial bridge for an Arduino Uno (ATmega328P, 16 MHz): it stands in for a PC's printer
// port. Each command that comes over the USB serial line in a checked frame is the port's new data
// register: the bridge puts it on D2..D9 (bit 0 on D2 ... bit 7 on D9) and answers with what its
// pins now show. The arrival input on D10 is the status register's bit 3; its changes are reported
// once the input has been steady for a millisecond. docs/serial-bridge.md describes the wiring and
// how to load this sketch; bridge_protocol.h, beside it, the frames.
//
// It fails safe. It starts with the all-stop on its pins and latched: it puts no running command
// on them until the computer sends an arm frame, which the program does only when the person
// starts a run or drives the train by hand. It stops the train and latches again
// - when a running train has heard no command for a second (the program died or stalled, the
//   cable was pulled): its watchdog;
// - on any fault it finds on the line: a byte outside a frame, a frame that fails its check or
//   stops half-way, a byte with a framing error, an overrun, a full buffer;
// - after any reset (power-up, the port opened, brown-out): it says HELLO with its version, then
//   LATCHED with the reset's cause;
// - when the sketch itself stops running its loop: the chip's watchdog first puts the all-stop on
//   the pins and then resets the chip (the cause HUNG, then, as above).
// It tells the computer with a LATCHED frame, once, and answers every command while latched with
// the all-stop it keeps on the pins, so that the program knows the train stopped and why.

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

#include "bridge_protocol.h"

// D2..D7 are bits 2..7 of port D, D8 and D9 bits 0 and 1 of port B, D10 bit 2 of port B.
const uint8_t PORTD_COMMAND_PINS = 0xFC;  // command bits 0..5
const uint8_t PORTB_COMMAND_PINS = 0x03;  // command bits 6 (run, D8) and 7 (D9)
const uint8_t PORTB_RUN_PIN = 0x01;       // D8
const uint8_t PORTB_ARRIVED_PIN = 0x04;   // D10

const uint8_t RUN = 0x40;       // the run bit of a command
const uint8_t LOW_BITS = 0x3F;  // the command bits on port D

// The chip's watchdog: the loop must come round within this, or the chip is reset.
const uint8_t CHIP_WATCHDOG = WDTO_120MS;
// An answer waits at most this long for the input to settle after the pins changed.
const unsigned long ANSWER_WAIT_US = 10000;

// ---------------------------------------------------------------------------------------------
// Why the chip was reset: MCUSR, kept before anything else runs. Under a bootloader that clears it
// (Debian's Optiboot does), a mark left in memory that survives a reset still tells a hang.

uint8_t reset_flags __attribute__((section(".noinit")));
uint16_t hang_mark __attribute__((section(".noinit")));
const uint16_t HANG_MARK = 0x4A7C;

void keep_reset_flags() __attribute__((naked, used, section(".init3")));
void keep_reset_flags() {
    reset_flags = MCUSR;
    MCUSR = 0;
    wdt_disable();  // after a watchdog reset it runs on at its shortest: it must not fire again
}

uint8_t reset_cause() {
    if (hang_mark == HANG_MARK) return bridge::CAUSE_HUNG;
    if (reset_flags & _BV(WDRF)) return bridge::CAUSE_HUNG;
    if (reset_flags & _BV(BORF)) return bridge::CAUSE_BROWN_OUT;
    if (reset_flags & _BV(PORF)) return bridge::CAUSE_POWER_ON;
    if (reset_flags & _BV(EXTRF)) return bridge::CAUSE_RESET_PIN;
    return bridge::CAUSE_STARTED;
}

// ---------------------------------------------------------------------------------------------
// The pins

volatile uint8_t on_pins = 0;  // the command the pins show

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

// The chip's watchdog ran out: the loop is stuck. The train stops now; the watchdog's next run
// resets the chip, and the mark tells the next start why.
ISR(WDT_vect) {
    PORTB &= (uint8_t)~PORTB_COMMAND_PINS;
    PORTD &= (uint8_t)~PORTD_COMMAND_PINS;
    hang_mark = HANG_MARK;
}

void start_chip_watchdog() {
    cli();
    wdt_reset();
    WDTCSR = _BV(WDCE) | _BV(WDE);
    WDTCSR = _BV(WDIE) | _BV(WDE) | (CHIP_WATCHDOG & 0x07) | ((CHIP_WATCHDOG & 0x08) ? _BV(WDP3) : 0);
    sei();
}

// The loop came round: the watchdog starts again, its interrupt first.
void feed_chip_watchdog() {
    wdt_reset();
    WDTCSR |= _BV(WDIE);
}

// ---------------------------------------------------------------------------------------------
// The arrival input: D10, with its pin-change interrupt noting when it last changed.

volatile unsigned long input_changed_at = 0;  // micros()

ISR(PCINT0_vect) {
    input_changed_at = micros();
}

bool input_high() {
    return (PINB & PORTB_ARRIVED_PIN) != 0;
}

// The input has stayed as it is for FILTER_US (since its last change, or since the pins last
// changed, which may select another sensor).
bool input_steady() {
    uint8_t sreg = SREG;
    cli();
    const unsigned long since = input_changed_at;
    SREG = sreg;
    return micros() - since >= bridge::FILTER_US;
}

// ---------------------------------------------------------------------------------------------
// The UART, 500000 baud, with its errors: each byte received keeps the flags it came with.

const uint8_t RX_SIZE = 128;  // powers of two
const uint8_t TX_SIZE = 64;
volatile uint8_t rx_byte[RX_SIZE];
volatile uint8_t rx_flags[RX_SIZE];
volatile uint8_t rx_head = 0, rx_tail = 0;
volatile bool rx_lost = false;  // a byte came with the buffer full
volatile uint8_t tx_byte[TX_SIZE];
volatile uint8_t tx_head = 0, tx_tail = 0;

ISR(USART_RX_vect) {
    const uint8_t flags = UCSR0A & (uint8_t)(_BV(FE0) | _BV(DOR0) | _BV(UPE0));
    const uint8_t byte = UDR0;
    const uint8_t next = (uint8_t)((rx_head + 1) & (RX_SIZE - 1));
    if (next == rx_tail) {
        // Full: this byte is lost. The last one kept says so, so that the loss is found where it
        // happened in the stream, before any frame that it spoils is taken.
        rx_flags[(uint8_t)((rx_head - 1) & (RX_SIZE - 1))] |= _BV(DOR0);
        rx_lost = true;
        return;
    }
    rx_byte[rx_head] = byte;
    rx_flags[rx_head] = flags;
    rx_head = next;
}

ISR(USART_UDRE_vect) {
    if (tx_head == tx_tail) {
        UCSR0B &= (uint8_t)~_BV(UDRIE0);
        return;
    }
    UDR0 = tx_byte[tx_tail];
    tx_tail = (uint8_t)((tx_tail + 1) & (TX_SIZE - 1));
}

void start_uart() {
    UCSR0A = _BV(U2X0);
    const uint16_t ubrr = (uint16_t)(F_CPU / 8 / bridge::BAUD - 1);  // 3: 500000 exactly
    UBRR0H = (uint8_t)(ubrr >> 8);
    UBRR0L = (uint8_t)ubrr;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8 data bits, no parity, 1 stop bit
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

void send_byte(uint8_t byte) {
    const uint8_t next = (uint8_t)((tx_head + 1) & (TX_SIZE - 1));
    while (next == tx_tail) {
        // Full: the interrupt empties it, a byte every 20 us.
    }
    tx_byte[tx_head] = byte;
    tx_head = next;
    UCSR0B |= _BV(UDRIE0);
}

// ---------------------------------------------------------------------------------------------
// The bridge's state

bool latched = true;              // it starts latched
uint8_t reported = 0;             // the arrival state the computer last heard (0 or ARRIVED)
unsigned long last_frame_ms = 0;  // when the last valid frame came

void send_frame(uint8_t kind, uint8_t value) {
    uint8_t frame[bridge::UP_SIZE];
    bridge::make_up(kind, value, bridge::state_byte(reported != 0, latched), frame);
    for (uint8_t i = 0; i < bridge::UP_SIZE; ++i) send_byte(frame[i]);
}

// Stops the train and holds it stopped; the computer is told once.
void latch(uint8_t cause) {
    put_on_pins(0);
    if (latched) return;
    latched = true;
    send_frame(bridge::LATCHED, cause);
}

// The input as it counts now: steady, or else as last reported.
uint8_t arrival() {
    if (input_steady()) reported = input_high() ? bridge::ARRIVED : 0;
    return reported;
}

void take_frame(const uint8_t* f) {
    if (!bridge::down_valid(f)) {
        latch(bridge::CAUSE_CORRUPT);
        return;
    }
    last_frame_ms = millis();
    if (f[1] == bridge::ARM) {
        if (f[2] == bridge::VERSION) latched = false;
        arrival();
        send_frame(bridge::ARMED, on_pins);
        if (f[2] != bridge::VERSION) latch(bridge::CAUSE_WRONG_ARM);
        return;
    }
    const uint8_t before = on_pins;
    put_on_pins(latched ? 0 : f[2]);
    if (on_pins != before) {
        // Another station's sensor may now be on D10: the answer tells the input once it has
        // settled on what the new command selects.
        uint8_t sreg = SREG;
        cli();
        input_changed_at = micros();
        SREG = sreg;
        const unsigned long since = micros();
        while (!input_steady() && micros() - since < ANSWER_WAIT_US) feed_chip_watchdog();
        reported = input_steady() && input_high() ? bridge::ARRIVED : 0;
    } else {
        arrival();
    }
    send_frame(bridge::ANSWER, on_pins);
}

// The frame being received.
uint8_t frame[bridge::DOWN_SIZE];
uint8_t frame_count = 0;
unsigned long frame_byte_at = 0;  // micros() of its last byte

// One byte from the line, with its UART flags.
void take_byte(uint8_t byte, uint8_t flags) {
    if (flags) {
        frame_count = 0;
        latch((flags & _BV(FE0)) ? bridge::CAUSE_FRAMING : bridge::CAUSE_OVERRUN);
        return;
    }
    if (frame_count == 0 && byte != bridge::DOWN_MARK) {
        latch(bridge::CAUSE_STRAY);
        return;
    }
    frame[frame_count++] = byte;
    frame_byte_at = micros();
    if (frame_count == bridge::DOWN_SIZE) {
        frame_count = 0;
        take_frame(frame);
    }
}

// Whether a byte is waiting; takes it with its flags.
bool next_byte(uint8_t& byte, uint8_t& flags) {
    uint8_t sreg = SREG;
    cli();
    const bool any = rx_head != rx_tail;
    if (any) {
        byte = rx_byte[rx_tail];
        flags = rx_flags[rx_tail];
        rx_tail = (uint8_t)((rx_tail + 1) & (RX_SIZE - 1));
    }
    SREG = sreg;
    return any;
}

// Sleeps until something happens: a byte comes (the UART), the millisecond tick (timer 0), or D10
// changes (its pin-change interrupt). Idle sleep keeps the UART and the timers running. With the
// interrupts off, the look at what there is to do and the sleep cannot miss a byte that comes in
// between: the instruction after sei() runs before any interrupt is taken. While the input is
// settling it does not sleep: its report must not wait for the next tick.
void sleep_until_something_happens() {
    if (!input_steady() || (input_high() ? bridge::ARRIVED : 0) != reported) return;
    set_sleep_mode(SLEEP_MODE_IDLE);
    cli();
    if (rx_head == rx_tail) {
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
    const uint8_t cause = reset_cause();
    hang_mark = 0;
    start_chip_watchdog();
    PCMSK0 |= (uint8_t)(1 << PCINT2);  // D10 is PCINT2
    PCICR |= (uint8_t)(1 << PCIE0);
    input_changed_at = micros();
    start_uart();
    // The input as it stands, once it has been steady, goes with the first frames.
    while (!input_steady()) feed_chip_watchdog();
    arrival();
    send_frame(bridge::HELLO, bridge::VERSION);
    send_frame(bridge::LATCHED, cause);
}

void loop() {
    feed_chip_watchdog();
    uint8_t byte, flags;
    while (next_byte(byte, flags)) {
        take_byte(byte, flags);
        feed_chip_watchdog();
    }
    if (rx_lost) {
        rx_lost = false;
        frame_count = 0;
        latch(bridge::CAUSE_OVERRUN);
    }
    if (frame_count > 0 && micros() - frame_byte_at >= bridge::FRAME_GAP_US) {
        frame_count = 0;
        latch(bridge::CAUSE_CUT_SHORT);
    }
    if ((on_pins & RUN) && millis() - last_frame_ms >= bridge::WATCHDOG_MS) latch(bridge::CAUSE_TRIPPED);
    const uint8_t before = reported;
    if (arrival() != before) send_frame(bridge::REPORT, on_pins);
#ifdef VELKOR_BRIDGE_HANG_ON
    // A test build: the command VELKOR_BRIDGE_HANG_ON on the pins makes the sketch hang.
    if (on_pins == VELKOR_BRIDGE_HANG_ON)
        for (;;) {
        }
#endif
    sleep_until_something_happens();
}
