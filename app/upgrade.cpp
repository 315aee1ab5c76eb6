// The upgrade procedure: list the upgradable drives, read the package's checksum
// and ID, let the user choose, apply the firmware-ID gate, send the seven banks
// with the checksum verdict before the last, and report.
#include "app/app.h"
#include "app/conventions.h"
#include "atapi/atapi.h"
#include "package/package.h"

uint32_t filesize;
uint8_t CHKSUM[5];
uint8_t AGID[6];
uint32_t data_address_2[7];
uint32_t readsize, transfersize;

constexpr uint8_t COLOR_RED = 4;
constexpr uint8_t COLOR_LIGHT_GREEN = 10;
constexpr uint8_t COLOR_WARNING = 128 + COLOR_LIGHT_GREEN;
constexpr uint8_t SENSE_FIRMWARE_RECEIVED = 2;
constexpr uint8_t SENSE_FLASH_WRITTEN = 3;
constexpr uint16_t ANSWER_SIZE = 80;
// Answers in a row that start no upgrade, from input that is not the keyboard,
// before that input counts as ended: a program that answers forever (`yes`)
// must not hold the run.
constexpr uint8_t IDLE_ANSWER_LIMIT = 100;

// Which entries of found_drive matched the model label in this run's listing.
static uint8_t listed[DRIVE_SLOTS];
// Which of them this run has upgraded: a drive that has just written its flash
// waits for the restart, not for a second firmware.
static uint8_t upgraded[DRIVE_SLOTS];
static uint8_t idle_answers;
static bool skip_revision_check;

static int list_drives(void)
{
    int total_drives_found = find_drives();
    if (total_drives_found == 0) {
        con_eprintf("No CDRW drive are detected.\n");
        note_outcome(OUTCOME_NO_DRIVE);
        endproc();
    }
    con_printf("Total %d drives detected but only the following drives can be upgraded.\n",
               total_drives_found);
    return total_drives_found;
}

static int listing(int total_drives_found, int *driveid)
{
    int upgrade_drives = 0;
    for (int i = 0; i < total_drives_found; ++i) {
        if (strncmp((const char *)found_drive[i].model_name, qev_cdrom_label, LABEL_LENGTH) != 0)
            continue;
        con_printf("Drive %d : %s, firmware version:%s\n", i, found_drive[i].model_name,
                   found_drive[i].firmware_version);
        show_drive_place(found_drive[i].drive_num);
        listed[i] = 1;
        ++upgrade_drives;
        *driveid = i;
    }
    if (upgrade_drives == 0) {
        con_eprintf("No CDRW drives can be upgraded.\n");
        note_outcome(OUTCOME_NO_DRIVE);
        endproc();
    }
    return upgrade_drives;
}

static void read_trailer(int samefile)
{
    filesize = plat_file_length(rfd);
    memsize = RECEIVE_MEM_SIZE;
    if (samefile)
        FindEntryPoint();
    plat_seek(rfd, AGID_ptr);
    plat_read(rfd, CHKSUM, 4);
    CHKSUM[4] = 0;
    plat_read(rfd, AGID, 5);
    AGID[5] = 0;
    memcpy(data_address_2, data_address, sizeof data_address_2);
}

// The drive an answer names: only decimal digits do, so that a sign, a point, a
// hex prefix or a stray letter never chooses one. -1 for any other answer.
static int drive_number(const char *ans)
{
    int n = 0;
    for (const char *p = ans; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        if (n < DRIVE_SLOTS)                    // past every slot it names no drive; no overflow
            n = n * 10 + (*p - '0');
    }
    return ans[0] ? n : -1;
}

// The drive prompt. Returns the chosen index, or -1 when the answer is not a
// listed drive. A word too long for the answer buffer never chooses one.
static int choose_drive(int total_drives_found)
{
    char ans[ANSWER_SIZE];
    con_eprintf("Which drive do you want to upgrade (q: quit) ?");
    int r = plat_read_word(ans, sizeof ans);
    if (r == 0)
        endproc();
    if (r < 0) {
        con_eprintf("Read file error\n");
        note_outcome(OUTCOME_FILE);
        endproc();
    }
    if (ans[0] == 'q' || ans[0] == 'Q')
        endproc();
    int n = drive_number(ans);
    if (r != 1 || n < 0 || n >= total_drives_found || !listed[n]) {
        con_eprintf("Error drive number select\n");
        return -1;
    }
    return (int)n;
}

static uint8_t upper(uint8_t c)
{
    return c >= 'a' && c <= 'z' ? (uint8_t)(c - 'a' + 'A') : c;
}

// The firmware-ID gate: four blanks fit any drive; otherwise the first, second
// and fourth characters must match and the third may not be newer than the drive's.
static int id_fits(const uint8_t *revision)
{
    if (memcmp(AGID, "    ", 4) == 0)
        return 1;
    for (uint8_t i = 0; i < 4; ++i) {
        uint8_t id = upper(AGID[i]), drive = upper(revision[i]);
        if (i == 2 ? id > drive : id != drive)
            return 0;
    }
    return 1;
}

static uint16_t expected_checksum(void)
{
    uint16_t checksum_def = 0;
    for (uint8_t i = 0; i < 4; ++i) {
        uint8_t c = upper(CHKSUM[i]);
        uint8_t v = c < 0x40 ? (uint8_t)(c - 0x30) : (uint8_t)(c - 0x37);
        checksum_def = (uint16_t)(checksum_def * 16 + v);
    }
    return checksum_def;
}

// A failure at the last bank may have left the flash half written.
[[noreturn]] static void report_bank_failure(uint8_t bank_no)
{
    note_outcome(bank_no == LAST_BANK_NUMBER ? OUTCOME_FLASH_FAILED : OUTCOME_REFUSED);
    plat_textcolor(COLOR_RED);
    con_cprintf("\r\n");
    uint8_t sense_key = errorcode >> 4;
    if (sense_key == SENSE_FIRMWARE_RECEIVED)
        con_cprintf("The firmware received is not correct.\r\n");
    else if (sense_key == SENSE_FLASH_WRITTEN)
        con_cprintf("The firmware written in flash memory is not correct.\r\n");
    con_cprintf("New firmware upgrade fail.\r\n");
    con_eprintf("Please restart your computer.\n");
    endproc();
}

// The verdict before the last bank: the drive is told to write its flash only
// when the running checksum equals the declared one.
static void checksum_verdict(uint16_t checksum, uint16_t checksum_def)
{
    close_spinner(" ok.\n");
    if (checksum != checksum_def) {
        plat_textcolor(COLOR_RED);
        con_cprintf("The firmware check sum is not correct.\n\r");
        con_eprintf("New firmware upgrade fail.\nPlease restart your computer.\n");
        note_outcome(OUTCOME_REFUSED);
        endproc();
    }
    con_eprintf("firmware check sum : %04X\n", checksum);
    plat_textcolor(COLOR_WARNING);
    con_cprintf("Please don't turn off the power.\r\n");
    con_eprintf("upgrading firmware.. (need about 30 secs)");
    ShowStatics(1);
}

// Reads the bank into receive_mem from its start. Bytes the package does not
// have are sent as zeros and add nothing to the checksum.
static void read_bank(int32_t remainfilesize)
{
    if (remainfilesize < (int32_t)readsize) {
        readsize = (uint32_t)remainfilesize;
        memset(receive_mem + readsize, 0, transfersize - readsize);
    }
    if (readsize == 0)
        return;
    int32_t got = plat_read(rfd, receive_mem, (uint16_t)readsize);
    if (got <= 0) {
        con_eprintf("Read file error\n");
        note_outcome(OUTCOME_FILE);
        endproc();
    }
    if ((uint32_t)got < readsize)
        memset(receive_mem + got, 0, transfersize - (uint32_t)got);
}

// After the last bank the drive writes its flash. Should that outlast the
// transport's polls, the drive is still busy: telling the user then that the
// upgrade failed and to restart would cut the power to a flash being written.
static uint8_t send_bank(uint8_t bank_no, uint16_t checksum)
{
    float started = seconds_now();
    if (transfer_firmware(bank_no, checksum))
        return 1;
    if (bank_no != LAST_BANK_NUMBER)
        return 0;
    return await_not_busy(started, FLASH_WAIT_LIMIT);
}

// What is left of the file to send, at most the largest signed 32-bit count.
static int32_t file_remaining(void)
{
    return filesize > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)filesize;
}

// Reads bank `part` into receive_mem, counts it off what is left of the
// file, and adds it to the running checksum.
static uint16_t read_part(int samefile, uint8_t part, int32_t *remainfilesize, uint16_t checksum)
{
    if (samefile)
        plat_seek(rfd, data_address[part]);
    readsize = transfersize = part < BANK_COUNT - 1 ? BANK_SIZE : LAST_BANK_SIZE;
    read_bank(*remainfilesize);
    *remainfilesize = *remainfilesize > (int32_t)transfersize ? *remainfilesize - (int32_t)transfersize : 0;
    return cal_checksum(receive_mem, (uint16_t)readsize, checksum);
}

static void send_banks(int samefile)
{
    int32_t remainfilesize = file_remaining();
    uint16_t checksum = 0;
    uint16_t checksum_def = expected_checksum();

    con_eprintf("downloading firmware");
    ShowStatics(1);
    float starttime = seconds_now();

    for (uint8_t part = 0; part < BANK_COUNT; ++part) {
        before_bank();
        checksum = read_part(samefile, part, &remainfilesize, checksum);
        int bank_no = part;
        if (part == BANK_COUNT - 1) {
            checksum_verdict(checksum, checksum_def);
            bank_no = LAST_BANK_NUMBER;
        }
        progress_bank((uint8_t)(part + 1), BANK_COUNT, bank_no == LAST_BANK_NUMBER);
        if (!send_bank((uint8_t)bank_no, checksum))
            report_bank_failure((uint8_t)bank_no);
    }

    close_spinner(" ok.\n");
    plat_textcolor(COLOR_LIGHT_GREEN);
    con_cprintf("New firmware upgrade successfully.\r\n");
    float endtime = seconds_now();
    con_eprintf("Elapsed time spent:%f sec\nPlease restart your computer.\n", (double)(endtime - starttime));
    if (samefile)
        memcpy(data_address, data_address_2, sizeof data_address);
}

// A raw file shorter than the firmware would go out padded with zeros and be
// written as if whole: it is refused before any drive is touched.
static void check_raw_size(void)
{
    uint32_t size = plat_file_length(rfd);
    if (size >= FIRMWARE_SIZE)
        return;
    con_eprintf("The firmware file holds %u bytes, short of the %u a firmware has: nothing was sent.\n", size,
               FIRMWARE_SIZE);
    note_outcome(OUTCOME_FILE);
    endproc();
}

static void refuse_id(const uint8_t *revision)
{
    tell_id_refused(revision);
    note_outcome(OUTCOME_FILE);
}

void upgrade_skip_revision_check(void)
{
    skip_revision_check = true;
}

// The device form's gate on the revision the drive reports. Skipped on
// request, for a drive whose damaged firmware no longer reports its own: the
// user is told what the drive said and, at a terminal, must confirm.
static int revision_gate(const uint8_t *revision)
{
    if (!skip_revision_check) {
        if (id_fits(revision))
            return 1;
        refuse_id(revision);
        return 0;
    }
    if (revision[0] == 0)
        con_eprintf("The check of the firmware's ID \"%s\" against the drive's revision is skipped: the drive "
                    "reports no revision.\n",
                    (const char *)AGID);
    else
        con_eprintf("The check of the firmware's ID \"%s\" against the drive's revision is skipped: the drive "
                    "reports \"%s\".\n",
                    (const char *)AGID, (const char *)revision);
    if (!plat_input_is_console())
        return 1;
    char ans[ANSWER_SIZE];
    con_eprintf("Type yes to send this firmware to the drive: ");
    if (plat_read_word(ans, sizeof ans) == 1 && strcmp(ans, "yes") == 0)
        return 1;
    con_eprintf("Nothing was sent.\n");
    return 0;
}

// An answer at the prompt that started no upgrade.
static void idle_answer(void)
{
    if (plat_input_is_console() || ++idle_answers < IDLE_ANSWER_LIMIT)
        return;
    con_eprintf("%u answers in a row chose no drive: the input is taken as ended.\n", (unsigned)IDLE_ANSWER_LIMIT);
    note_outcome(OUTCOME_USAGE);
    endproc();
}

void upgrade_procedure(int samefile, int portknown)
{
    int total_drives_found = 0;
    int upgrade_drives = portknown;  // the one drive given
    int driveid = 0;
    if (!samefile)
        check_raw_size();
    if (!portknown) {
        total_drives_found = list_drives();
        upgrade_drives = listing(total_drives_found, &driveid);
    }
    read_trailer(samefile);

    for (;;) {
        if (upgrade_drives >= 2) {
            driveid = choose_drive(total_drives_found);
            if (driveid < 0) {
                idle_answer();
                continue;
            }
            if (upgraded[driveid]) {
                con_eprintf("Drive %d is upgraded already: restart the computer before upgrading it again.\n",
                           driveid);
                idle_answer();
                continue;
            }
        }
        bool asks_first = portknown && NAMED_DRIVE_ASKED_FIRST;
        if (!asks_first && !id_fits(found_drive[driveid].firmware_version)) {
            refuse_id(found_drive[driveid].firmware_version);
            if (upgrade_drives >= 2) {
                idle_answer();
                continue;
            }
            endproc();
        }
        idle_answers = 0;
        plat_seek(rfd, 0);
        if (!select_drive(found_drive[driveid].drive_num)) {
            note_outcome(OUTCOME_UNREACHABLE);
            endproc();
        }
        if (portknown) {
            if (asks_first ? !identify_drive(&found_drive[driveid]) : !is_atapi_cdrom_drive()) {
                con_eprintf("No CDRW detected on this port.\n");
                note_outcome(OUTCOME_NO_DRIVE);
                endproc();
            }
            if (asks_first && !revision_gate(found_drive[driveid].firmware_version))
                endproc();
            con_eprintf("Transfering firmware...\n");
        }
        Dispatch(CMD_MODE_SENSE, 1);
        send_banks(samefile);
        upgraded[driveid] = 1;
        if (upgrade_drives < 2)
            endproc();
    }
}

#if PLAT_OS_CONVENTIONS
// What the upgrade would do with one drive before its first bank, and the
// status it would end with if that drive were the only one.
static CheckVerdict check_drive(int driveid, int portknown, bool sum_fits, RunOutcome *outcome)
{
    Drives *entry = &found_drive[driveid];
    CheckVerdict verdict = CHECK_SENT;
    if (portknown) {
        // The device form: the drive named, asked who it is, gated on its answer.
        if (!select_drive(entry->drive_num))
            verdict = CHECK_REFUSED;
        else if (!identify_drive(entry))
            verdict = CHECK_NO_ANSWER;
        else if (!id_fits(entry->firmware_version))
            verdict = CHECK_ID_REFUSED;
    } else if (strncmp((const char *)entry->model_name, qev_cdrom_label, LABEL_LENGTH) != 0) {
        verdict = CHECK_NOT_MODEL;
    } else if (!id_fits(entry->firmware_version)) {
        verdict = CHECK_ID_REFUSED;
    } else if (!select_drive(entry->drive_num)) {
        verdict = CHECK_REFUSED;
    }
    // The checksum verdict comes before the last bank, after everything else.
    if (verdict == CHECK_SENT && !sum_fits)
        verdict = CHECK_CHECKSUM;
    transport_end();
    // A drive of another model is passed over, as the listing does: the
    // run's outcome is then the other drives'.
    static constexpr RunOutcome verdict_outcome[] = {OUTCOME_DONE, OUTCOME_DONE, OUTCOME_NO_DRIVE, OUTCOME_FILE,
                                                     OUTCOME_UNREACHABLE, OUTCOME_REFUSED};
    *outcome = verdict_outcome[verdict];
    return verdict;
}

void check_procedure(int samefile, int portknown, bool json)
{
    if (!samefile)
        check_raw_size();
    read_trailer(samefile);
    uint16_t checksum = 0;
    int32_t remainfilesize = file_remaining();
    plat_seek(rfd, 0);
    for (uint8_t part = 0; part < BANK_COUNT; ++part)
        checksum = read_part(samefile, part, &remainfilesize, checksum);
    bool sum_fits = checksum == expected_checksum();
    if (!sum_fits)
        con_eprintf("The firmware check sum is not correct: the file sums to %04X, it declares %s.\n", checksum,
                    (const char *)CHKSUM);
    int count = portknown ? 1 : find_drives();
    if (count == 0) {
        con_eprintf("No CDRW drive are detected.\n");
        note_outcome(OUTCOME_NO_DRIVE);
    }
    check_report_start(json, AGID, CHKSUM, checksum);
    RunOutcome worst = OUTCOME_DONE;
    bool taken = false, model_found = false;
    for (int i = 0; i < count; ++i) {
        RunOutcome outcome;
        CheckVerdict verdict = check_drive(i, portknown, sum_fits, &outcome);
        check_report_drive(&found_drive[i], verdict);
        taken = taken || verdict == CHECK_SENT;
        model_found = model_found || verdict != CHECK_NOT_MODEL;
        worst = outcome > worst ? outcome : worst;
    }
    check_report_end();
    if (!taken)
        note_outcome(model_found ? worst : OUTCOME_NO_DRIVE);
    endproc();
}
#endif

void upgrade_reset_state(void)
{
    filesize = 0;
    memset(CHKSUM, 0, sizeof CHKSUM);
    memset(AGID, 0, sizeof AGID);
    memset(data_address_2, 0, sizeof data_address_2);
    readsize = transfersize = 0;
    memset(listed, 0, sizeof listed);
    memset(upgraded, 0, sizeof upgraded);
    idle_answers = 0;
    skip_revision_check = false;
}
