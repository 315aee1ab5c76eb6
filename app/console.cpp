// The program's clock, and the progress spinner: one character drawn behind a
// caption that has no line end, closed by the caller with " ok." at the same place.
#include "app/console.h"

float seconds_now(void)
{
    return (float)((double)plat_ticks() / 18.2);
}

int xpos, ypos, nextstep;

void ShowStatics(int firsttime)
{
    const int bar[4] = {'\\', '|', '/', '-'};
    if (firsttime) {
        xpos = plat_wherex();
        ypos = plat_wherey();
        nextstep = 0;
    }
    plat_gotoxy(xpos, ypos);
    con_eprintf(" %c", bar[nextstep]);
    if (++nextstep > 3)
        nextstep = 0;
}

void close_spinner(const char *text)
{
    plat_gotoxy(xpos, ypos);
    con_eprintf("%s", text);
}

void spinner_reset_state(void)
{
    xpos = ypos = nextstep = 0;
}
