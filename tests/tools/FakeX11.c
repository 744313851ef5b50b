/* Stands in for libX11 on the library path of a render under test: a process
   that loads it (a GUI toolkit starting) leaves the file named by
   ORVEL_FAKE_X11_MARK behind. */

#include <stdio.h>
#include <stdlib.h>

__attribute__ ((constructor)) static void orvelMarkLoaded (void)
{
    const char* mark = getenv ("ORVEL_FAKE_X11_MARK");

    if (mark != NULL)
    {
        FILE* file = fopen (mark, "w");

        if (file != NULL)
            fclose (file);
    }
}
