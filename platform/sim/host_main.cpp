// The host program: builds the simulated PC from the environment and runs rwflash
// on it.
//   RWFLASH_SIM     the drives attached (default "2=cdrw")
//   RWFLASH_PACE    virtual time at n times real time; 0 as fast as possible
//                   (default 1 when a terminal watches, else 0)
//   RWFLASH_SCREEN  file that receives the screen as the program left it
#include "sim.h"
#include "console_sim.h"
#include "build_name.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <unistd.h>

constexpr int EXIT_BAD_ENVIRONMENT = 2;
constexpr uint16_t ERROR_TEXT_SIZE = 256;
// A slower pace would keep a 30-second flash going for days; a faster one is
// no different from 0.
constexpr double PACE_SLOWEST = 0.01;
constexpr double PACE_FASTEST = 1e6;

static char exe_path[PLAT_PATH_MAX];

static int refuse(const char *name, const char *value, const char *why)
{
    fprintf(stderr, "rwflash (build " RWFLASH_BUILD_NAME "): %s=\"%s\": %s\n", name, value, why);
    return EXIT_BAD_ENVIRONMENT;
}

// Returns 0 with the factor set, or a nonzero exit code after a message.
static int read_pace(double *factor)
{
    const char *text = getenv("RWFLASH_PACE");
    if (text == nullptr) {
        *factor = isatty(STDOUT_FILENO) || isatty(STDERR_FILENO) ? 1.0 : 0.0;
        return 0;
    }
    char *end;
    *factor = strtod(text, &end);
    bool sane = *factor == 0 || (*factor >= PACE_SLOWEST && *factor <= PACE_FASTEST);
    if (end == text || *end != '\0' || !sane)
        return refuse("RWFLASH_PACE", text,
                      "not a pace (0 runs as fast as possible; n from 0.01 to 1000000 runs at n times "
                      "real time)");
    return 0;
}

// Descriptors 0, 1 and 2 always lead somewhere: were one closed, the next file
// opened would take its number, and the package would be read as typed answers
// or written over as output.
static void fill_standard_descriptors(void)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd)
            _exit(EXIT_BAD_ENVIRONMENT);
    }
}

// Ctrl-C, SIGTERM and SIGHUP end the run as its shut-down would, with the usual
// 128 + signal exit status; a reader of standard output that has gone ends it
// quietly (see the console). No SA_RESTART: a read at the prompt must return.
static void on_signal(int sig)
{
    sim_request_stop((uint8_t)(128 + sig));
}

static void catch_signals(void)
{
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int main(int argc, char **argv)
{
    fill_standard_descriptors();
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts(RWFLASH_VERSION_LINE("rwflash"));
        return 0;
    }
    double pace;
    int bad = read_pace(&pace);
    if (bad)
        return bad;

    SimMachineConfig config = sim_default_machine();
    sim_reset(&config);
    const char *machine = getenv("RWFLASH_SIM");
    if (machine == nullptr)
        machine = "2=cdrw";
    char err[ERROR_TEXT_SIZE] = "";
    if (!sim_ide_configure(machine, err, sizeof err))
        return refuse("RWFLASH_SIM", machine, err);

    const char *screen_path = getenv("RWFLASH_SCREEN");
    FILE *screen = nullptr;
    if (screen_path != nullptr) {
        screen = fopen(screen_path, "w");
        if (screen == nullptr)
            return refuse("RWFLASH_SCREEN", screen_path, strerror(errno));
    }

    ssize_t n = readlink("/proc/self/exe", exe_path, sizeof exe_path - 1);
    if (n < 0) {
        fprintf(stderr, "rwflash (build " RWFLASH_BUILD_NAME "): cannot find the program's own file: %s\n", strerror(errno));
        return EXIT_BAD_ENVIRONMENT;
    }
    exe_path[n] = '\0';
    argv[0] = exe_path;

    sim_console_set_echo(true);
    sim_set_pace(pace);
    catch_signals();
    int code = sim_run_program(argc, argv);
    if (code > 128 && code <= 128 + NSIG)   // the program's own codes are 0 and 255
        sim_console_end_interrupted();
    fflush(stdout);
    if (screen != nullptr) {
        sim_console_dump_screen(screen);
        if (fclose(screen) != 0)
            fprintf(stderr, "rwflash (build " RWFLASH_BUILD_NAME "): RWFLASH_SCREEN=\"%s\": %s\n", screen_path, strerror(errno));
    }
    return code;
}
