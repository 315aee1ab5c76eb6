// The OS builds' line console: the cursor both the Linux and the Windows
// console follow, and the questions about it that they answer alike.
#include "platform/platform.h"
#include "platform/host/host_io.h"

HostCursor host_line_cursor = {1, 1};

// The program starts at the start of a line; what the terminal or the console
// shows stays.
void plat_clrscr(void)
{
    host_line_cursor = {1, 1};
}

int plat_wherex(void)
{
    return host_line_cursor.x;
}

int plat_wherey(void)
{
    return host_line_cursor.y;
}
