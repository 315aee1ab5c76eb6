// The tick clock and the delay: the BIOS's tick count, and the timer chip.
#include "pc.h"

constexpr uint16_t BIOS_TICKS = 0x6C;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

static uint32_t tick_origin;    // BIOS count at program start
static uint32_t tick_previous;  // BIOS count at the last reading
static uint32_t tick_days;      // ticks of the midnights passed since then

void pc_clock_start(void)
{
    tick_origin = tick_previous = far_peekl(BIOS_DATA, BIOS_TICKS);
    tick_days = 0;
}

// The BIOS count starts again at 0 at midnight; a count below the previous
// reading means a day has passed.
int32_t plat_ticks(void)
{
    uint32_t now = far_peekl(BIOS_DATA, BIOS_TICKS);
    if (now < tick_previous)
        tick_days += TICKS_PER_DAY;
    tick_previous = now;
    return (int32_t)(now + tick_days - tick_origin);
}

// The timer chip's channel 0 counts at 1,193,182 Hz. The BIOS runs it as a
// square wave, in which the count falls by 2 per clock and passes its whole
// range twice per tick (27 ms each time): the falls between readings, added up
// and halved, are the clocks elapsed. A gap between readings longer than 27 ms
// (a slow interrupt handler), or a BIOS that runs the rate mode (one step per
// clock, as SeaBIOS does), can only make the wait longer. The falls are halved
// only in the sum: halving each one would lose the odd step of the rate mode at
// every reading, and a fast machine that reads twice within a clock would wait
// for ever. The BIOS wait service is not used: some count faster than real time
// (dosbox's by 2%).
static uint16_t timer_count(void)
{
    uint8_t low, high;
    asm volatile("pushfw\n\tcli\n\t"
                 "movb $0x00, %%al\n\toutb %%al, $0x43\n\t"  // latch channel 0
                 "inb $0x40, %%al\n\tmovb %%al, %0\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %1\n\t"
                 "popfw"
                 : "=q"(low), "=q"(high)
                 :
                 : "eax", "memory", "cc");
    return (uint16_t)(high << 8 | low);
}

void plat_delay_ms(uint16_t ms)
{
    // ms x 1193.182 clocks, rounded up.
    uint32_t wanted = (uint32_t)ms * 1193u + ((uint32_t)ms * 182u + 999u) / 1000u;
    uint32_t fallen = 0;
    uint16_t previous = timer_count();
    while (fallen / 2u < wanted) {
        uint16_t now = timer_count();
        fallen += (uint16_t)(previous - now);
        previous = now;
    }
}
