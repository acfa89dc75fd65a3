/* Consumer of an installed libykReader: opens the reader given as argument
 * (a serial port such as the virtual reader's pseudo-terminal) and prints
 * its hardware version. Built by the install test with pkg-config and with
 * the CMake package, against the installed tree only. */
#include <stdio.h>
#include <ykReader.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    uint64_t handle = 0;
    int rc = ykDevOpen(argv[1], "115200", &handle);
    if (rc < 0) {
        fprintf(stderr, "ykDevOpen(%s): %d\n", argv[1], rc);
        return 1;
    }
    char version[256];
    rc = ykDevGetHardwareVer((int64_t)handle, version);
    ykDevClose((int64_t)handle);
    if (rc < 0) {
        fprintf(stderr, "ykDevGetHardwareVer: %d\n", rc);
        return 1;
    }
    printf("%s\n", version);
    return 0;
}
