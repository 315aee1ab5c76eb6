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
#include <math.h>
#include <unistd.h>

constexpr int EXIT_BAD_ENVIRONMENT = 2;
constexpr uint16_t ERROR_TEXT_SIZE = 256;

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
    if (end == text || *end != '\0' || !isfinite(*factor) || *factor < 0)
        return refuse("RWFLASH_PACE", text,
                      "not a pace (a number: 0 runs as fast as possible, n runs at n times real time)");
    return 0;
}

int main(int argc, char **argv)
{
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
    int code = sim_run_program(argc, argv);
    fflush(stdout);
    if (screen != nullptr) {
        sim_console_dump_screen(screen);
        if (fclose(screen) != 0)
            fprintf(stderr, "rwflash (build " RWFLASH_BUILD_NAME "): RWFLASH_SCREEN=\"%s\": %s\n", screen_path, strerror(errno));
    }
    return code;
}
