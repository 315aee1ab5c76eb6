// The simulated PC's two 8259s: edge-triggered, fixed priority, the slave on the
// master's IR 2, vectors 08h and 70h as the BIOS programs them.
#include "machine.h"

struct Pic {
    uint8_t imr;       // mask register
    uint8_t irr;       // requests latched on a rising line, lost when it falls
    uint8_t isr;       // in service until end of interrupt
    uint8_t lines;     // input levels
    bool read_isr;     // OCW3: the command port reads ISR instead of IRR
};

constexpr uint8_t MASTER = 0;
constexpr uint8_t SLAVE = 1;
constexpr uint8_t CASCADE_IR = 2;
constexpr uint8_t MASTER_VECTOR_BASE = 0x08;
constexpr uint8_t SLAVE_VECTOR_BASE = 0x70;
constexpr uint8_t OCW2_SPECIFIC_EOI = 0x60;
constexpr uint8_t OCW3_READ_IRR = 0x0A;
constexpr uint8_t OCW3_READ_ISR = 0x0B;

static Pic pics[2];
// The master's output, worked out again whenever a register or line changes, so
// that the CPU's check at every platform call costs one load.
static bool output;

// The input a controller would raise to its output now (fixed priority, IR0 first;
// an input in service blocks itself and every lower one), or -1.
static int ready_input(const Pic &pic, uint8_t requests)
{
    for (uint8_t ir = 0; ir < 8; ++ir) {
        uint8_t bit = (uint8_t)(1u << ir);
        if (pic.isr & bit)
            return -1;
        if (requests & bit & (uint8_t)~pic.imr)
            return ir;
    }
    return -1;
}

static int slave_ready_input(void)
{
    return ready_input(pics[SLAVE], pics[SLAVE].irr);
}

static int master_ready_input(void)
{
    uint8_t requests = pics[MASTER].irr;
    if (slave_ready_input() >= 0)
        requests |= (uint8_t)(1u << CASCADE_IR);
    return ready_input(pics[MASTER], requests);
}

static void changed(void)
{
    output = master_ready_input() >= 0;
}

bool pic_interrupt_pending(void)
{
    return output;
}

int pic_acknowledge(void)
{
    int ir = master_ready_input();
    if (ir < 0)
        return -1;
    pics[MASTER].isr |= (uint8_t)(1u << ir);
    int vector = MASTER_VECTOR_BASE + ir;
    if (ir != CASCADE_IR) {
        pics[MASTER].irr &= (uint8_t)~(1u << ir);
    } else {
        int sir = slave_ready_input();
        pics[SLAVE].isr |= (uint8_t)(1u << sir);
        pics[SLAVE].irr &= (uint8_t)~(1u << sir);
        vector = SLAVE_VECTOR_BASE + sir;
    }
    changed();
    return vector;
}

uint8_t pic_vector_of(uint8_t irq)
{
    return irq < 8 ? (uint8_t)(MASTER_VECTOR_BASE + irq) : (uint8_t)(SLAVE_VECTOR_BASE + irq - 8);
}

void sim_irq_line(uint8_t irq, bool high)
{
    if (irq > 15 || irq == CASCADE_IR)
        sim_fatal("IRQ %u cannot be raised by a device", (unsigned)irq);
    Pic &pic = pics[irq / 8];
    uint8_t bit = (uint8_t)(1u << (irq % 8));
    if (((pic.lines & bit) != 0) == high)
        return;
    sim_note_activity();
    if (high) {
        pic.lines |= bit;
        pic.irr |= bit;
    } else {
        pic.lines &= (uint8_t)~bit;
        pic.irr &= (uint8_t)~bit;
    }
    changed();
}

static uint8_t pic_in8(void *ctx, uint16_t port)
{
    const Pic &pic = *(const Pic *)ctx;
    if (port & 1)
        return pic.imr;
    return pic.read_isr ? pic.isr : pic.irr;
}

static void pic_out8(void *ctx, uint16_t port, uint8_t value)
{
    Pic &pic = *(Pic *)ctx;
    if (port & 1) {
        pic.imr = value;
    } else if (value == PIC_NONSPECIFIC_EOI) {
        pic.isr &= (uint8_t)(pic.isr - 1);   // clears the lowest set bit: the highest priority
    } else if ((value & 0xF8) == OCW2_SPECIFIC_EOI) {
        pic.isr &= (uint8_t)~(1u << (value & 7));
    } else if (value == OCW3_READ_IRR || value == OCW3_READ_ISR) {
        pic.read_isr = value == OCW3_READ_ISR;
    } else {
        sim_fatal("8259 command %02Xh written to port %03Xh is not modelled", value, port);
    }
    changed();
}

void pic_map_ports(void)
{
    const SimPorts master = {pic_in8, pic_out8, nullptr, nullptr, &pics[MASTER]};
    const SimPorts slave = {pic_in8, pic_out8, nullptr, nullptr, &pics[SLAVE]};
    sim_map_ports(0x20, 2, &master);
    sim_map_ports(0xA0, 2, &slave);
}

void pic_reset(uint8_t master_mask, uint8_t slave_mask)
{
    memset(pics, 0, sizeof pics);
    pics[MASTER].imr = master_mask;
    pics[SLAVE].imr = slave_mask;
    changed();
}

void sim_set_pic_mask(uint8_t pic, uint8_t mask)
{
    pics[pic & 1].imr = mask;
    changed();
}

uint8_t sim_pic_mask(uint8_t pic)
{
    return pics[pic & 1].imr;
}

uint8_t sim_pic_in_service(uint8_t pic)
{
    return pics[pic & 1].isr;
}

uint8_t sim_pic_request(uint8_t pic)
{
    return pics[pic & 1].irr;
}
