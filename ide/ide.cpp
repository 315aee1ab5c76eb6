// The selected device's register map, the timed-wait rule, and the ATAPI PACKET
// protocol in programmed I/O: one entry, send_atapi_cmd, one function per phase.
#include "ide/ide.h"
#include "irq/irq.h"
#include "app/console.h"

uint16_t ide_data_reg, ide_error, int_reason_reg, ide_byte_cnt, ide_byte_cnt_hi;
uint16_t ide_drv_sel, ide_status, ide_alt_6, ide_alt_7;
uint8_t drive_sel;
uint8_t ide_io_buffer[8];
float now_time, time_out;

const port_search search_var[4] = {
    {0x1F0, 0xA0},
    {0x1F0, 0xB0},
    {0x170, 0xA0},
    {0x170, 0xB0},
};

void set_all_port_value(uint16_t ps_port)
{
    ide_data_reg = ps_port;
    ide_error = ps_port + 1;
    int_reason_reg = ps_port + 2;
    ide_byte_cnt = ps_port + 4;
    ide_byte_cnt_hi = ps_port + 5;
    ide_drv_sel = ps_port + 6;
    ide_status = ps_port + 7;
    ide_alt_6 = ide_data_reg + 0x206;
    ide_alt_7 = ide_alt_6 + 1;
}

// The timed-wait rule, the one way every bounded wait keeps time: the
// condition is tested at least once, then again for as long as the clock has
// not reached the deadline; it is not tested after it.
void deadline_start(float limit)
{
    now_time = seconds_now();
    time_out = now_time + limit;
}

int deadline_passed(void)
{
    now_time = seconds_now();
    return !(now_time < time_out);
}

// The one status wait: until the bits of `mask` read as `want`.
static int await_status(uint8_t mask, uint8_t want, float limit)
{
    deadline_start(limit);
    do {
        if ((plat_inb(ide_status) & mask) == want)
            return 1;
    } while (!deadline_passed());
    return 0;
}

// Seconds a selected device may stay busy before it is ready for a command.
constexpr float BUSY_WAIT_LIMIT = 2.0f;

int wait_for_busy_low(void)
{
    plat_outb(ide_drv_sel, drive_sel);
    return await_status(ST_BSY, 0, BUSY_WAIT_LIMIT);
}

// Seconds for DRQ to read as asked (clear before a command is written).
constexpr float DRQ_WAIT_LIMIT = 1.0f;

int wait_for_drq(uint16_t drqbit)
{
    return await_status(ST_DRQ, drqbit == 1 ? ST_DRQ : 0, DRQ_WAIT_LIMIT);
}

// Features is an input of PACKET (bit 0 DMA, bit 1 overlap). Left unwritten it
// holds whatever was put there last; a drive that keeps it in its Error register
// finds 01h there after DEVICE RESET and refuses the PACKET as a DMA transfer.
// 0 asks for PIO.
void write_task_files(void)
{
    ide_io_buffer[0] = 0;
    ide_io_buffer[1] = 0;
    ide_io_buffer[2] = 0;
    ide_io_buffer[3] = 0;
    ide_io_buffer[4] = (uint8_t)byte_count_save;
    ide_io_buffer[5] = (uint8_t)(byte_count_save >> 8);
    ide_io_buffer[6] = drive_sel;
    ide_io_buffer[7] = ATA_PACKET;
    plat_outb(ide_error, ide_io_buffer[1]);
    plat_outb(ide_byte_cnt, ide_io_buffer[4]);
    plat_outb(ide_byte_cnt_hi, ide_io_buffer[5]);
    plat_outb(ide_drv_sel, ide_io_buffer[6]);
    plat_outb(ide_status, ide_io_buffer[7]);
}

// Seconds from the PACKET command until the device asks for the packet.
constexpr float PACKET_WAIT_LIMIT = 2.0f;

int comen(void)
{
    if (!wait_for_busy_low())
        return 0;
    if (!wait_for_drq(0))
        return 0;
    write_task_files();
    WaitResult r = wait_for_int_or_drq(PACKET_WAIT_LIMIT);
    if (r == WAIT_TIMED_OUT)
        return 0;
    if (r == WAIT_INTERRUPT && plat_inb(int_reason_reg) != IR_PACKET)
        return 0;
    for (uint8_t k = 0; k < PACKET_LENGTH; k += 2)
        plat_outw(ide_data_reg, (uint16_t)(com[k] | (com[k + 1] << 8)));
    return 1;
}

uint8_t GetStatus(void)
{
    uint8_t status = plat_inb(ide_status);
    uint8_t reason = plat_inb(int_reason_reg);
    if (reason == IR_COMPLETE && (status & ST_CHECK) == 0)
        return 1;
    errorcode = plat_inb(ide_error);
    return 0;
}

// Byte count of the data block the device announces: high register first.
static uint16_t block_byte_count(void)
{
    uint16_t high = plat_inb(ide_byte_cnt_hi);
    uint16_t low = plat_inb(ide_byte_cnt);
    return (uint16_t)(high << 8 | low);
}

// A block the transfer buffer cannot hold at `p` ends the command, and so does
// an empty one: a device that offers or asks for one again and again would keep
// the command going for ever.
static int block_fits(const uint8_t *p, uint16_t bytes)
{
    return bytes != 0 && (uint32_t)(p - receive_mem) + bytes <= RECEIVE_MEM_SIZE;
}

// A block of n bytes crosses the bus as ceil(n/2) words, as ATA defines it: for
// an odd n the last word carries one byte and a pad. The device counts the words,
// so moving one word too few would leave it waiting and shift every later byte.
// Returns where the next block goes.
static uint8_t *read_block(uint8_t *p, uint16_t bytes)
{
    plat_insw(ide_data_reg, p, bytes / 2);
    p += bytes & ~1u;
    if (bytes & 1)
        *p++ = (uint8_t)plat_inw(ide_data_reg);     // the pad byte is dropped
    return p;
}

static const uint8_t *write_block(const uint8_t *p, uint16_t bytes)
{
    plat_outsw(ide_data_reg, p, bytes / 2);
    p += bytes & ~1u;
    if (bytes & 1)
        plat_outw(ide_data_reg, *p++);              // with a zero pad byte
    return p;
}

// Seconds a device may take for each data-in block and for a command's completion.
constexpr float COMMAND_WAIT_LIMIT = 5.0f;

uint8_t GetTransferData(void)
{
    uint32_t total_bytes = 0;
    uint8_t *p = receive_mem;
    for (;;) {
        if (wait_for_int(COMMAND_WAIT_LIMIT) == WAIT_TIMED_OUT)
            return 0;
        if ((plat_inb(ide_status) & ST_DRQ) == 0) {
            if (total_bytes < byte_count_save)
                byte_count_save = total_bytes;
            return GetStatus();
        }
        if (plat_inb(int_reason_reg) != IR_DATA_IN)
            return 0;
        if (plat_inb(ide_status) & ST_CHECK)
            return 0;
        uint16_t byte_count_one_drq = block_byte_count();
        if (!block_fits(p, byte_count_one_drq))
            return 0;
        total_bytes += byte_count_one_drq;
        p = read_block(p, byte_count_one_drq);
    }
}

// Steps of the wait for a data-out block after the first (50 s in all).
constexpr uint16_t BLOCK_WAIT_STEPS = 500;
// Seconds of one step, between which the spinner turns; the first block's whole wait.
constexpr float STEP_WAIT_LIMIT = 0.1f;
// The spinner turns at a step while the bytes left are a multiple of this.
constexpr uint32_t SPIN_REMAINDER = 500;

// A drive that ends the command good before it has asked for every byte has not
// received the data: the bank failed, though no sense data says so.
static uint8_t bank_taken_whole(uint32_t bytes_left)
{
    if (bytes_left == 0)
        return 1;
    con_printf("\nThe drive took %u of the %u bytes sent.\n", (unsigned)(byte_count_save - bytes_left),
               (unsigned)byte_count_save);
    errorcode = 0;
    return 0;
}

uint8_t SendDataToDrive(void)
{
    uint32_t total_bytes_remain = byte_count_save;
    const uint8_t *p = receive_mem;
    for (;;) {
        for (uint16_t timecount = 0; timecount < BLOCK_WAIT_STEPS; ++timecount) {
            // With 40,960-byte banks the remainder is a multiple of 500 only once
            // every block is sent, so the spinner turns while the drive writes
            // its flash, the one long wait of the upgrade.
            if (total_bytes_remain % SPIN_REMAINDER == 0)
                ShowStatics(0);
            if (wait_for_int(STEP_WAIT_LIMIT) != WAIT_TIMED_OUT)
                break;
            if (total_bytes_remain == byte_count_save)
                return 0;
        }
        if ((plat_inb(ide_status) & ST_DRQ) == 0)
            return GetStatus() && bank_taken_whole(total_bytes_remain);
        uint8_t reason = plat_inb(int_reason_reg);
        uint8_t status = plat_inb(ide_status);
        if (reason != IR_DATA_OUT || (status & ST_CHECK))
            return 0;
        uint16_t byte_count_one_drq = block_byte_count();
        total_bytes_remain -= byte_count_one_drq;
        if (!block_fits(p, byte_count_one_drq))
            return 0;
        p = write_block(p, byte_count_one_drq);
    }
}

// A command whose wait ended while the drive is still busy: keep waiting, the
// spinner turning, for as long as it stays busy, until `limit` seconds after
// `since`; then judge it by the completion status.
uint8_t await_not_busy(float since, float limit)
{
    if ((plat_inb(ide_status) & ST_BSY) == 0)
        return 0;
    while ((plat_inb(ide_status) & ST_BSY) && seconds_now() - since < limit) {
        ShowStatics(0);
        wait_for_int(STEP_WAIT_LIMIT);
    }
    return GetStatus();
}

int send_atapi_cmd(void)
{
    if (!comen())
        return 0;
    switch (cur_io_type) {
    case IO_NO_DATA:
        if (wait_for_int(COMMAND_WAIT_LIMIT) == WAIT_TIMED_OUT)
            return 0;
        return GetStatus();
    case IO_DATA_IN:
        return GetTransferData();
    case IO_DATA_OUT:
        return SendDataToDrive();
    default:
        con_printf("Error in Configure !!\n");
        return 0;
    }
}

void ide_reset_state(void)
{
    ide_data_reg = ide_error = int_reason_reg = ide_byte_cnt = ide_byte_cnt_hi = 0;
    ide_drv_sel = ide_status = ide_alt_6 = ide_alt_7 = 0;
    drive_sel = 0;
    memset(ide_io_buffer, 0, sizeof ide_io_buffer);
    now_time = time_out = 0;
}
