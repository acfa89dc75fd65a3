/* A small PC/SC client for the driver test (run_pcsc_test.sh), over
 * libpcsclite:
 *   list                              the readers, one per line: index, name
 *   wait READER present|empty MS      waits until the slot is in that state,
 *                                     printing each state it sees
 *   apdu READER HEX...                connects, sends each APDU, prints each
 *                                     answer in hex (one per line)
 *   loop READER HEX COUNT             sends the APDU COUNT times; prints the
 *                                     number of answers and the first error
 *   hold READER MS                    connects, begins a transaction and
 *                                     sleeps (to be killed in it)
 * READER is a substring of the reader name. Exit status 0 on success, 1 on
 * a PC/SC error or time-out, 2 on bad usage. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <winscard.h>

/* Established once in main, shared by every command, released before exit. */
static SCARDCONTEXT context;
/* Multi-string from SCardListReaders: each name ends in NUL and an empty name ends the list.
   findReader returns pointers into it, so they hold only until the next listReaders call. */
static char readers[8192];

/* Prints on stdout and returns 1, so callers can `return fail(...)` to exit with the PC/SC error
   status. */
static int fail(const char *what, LONG rv) {
    printf("ERROR %s: %s (0x%08lX)\n", what, pcsc_stringify_error(rv), (unsigned long)rv);
    return 1;
}

/* Monotonic clock, so a wall-clock change cannot move commandWait's deadline. */
static long nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

/* Fills readers; returns the number of names, -1 on error. */
static int listReaders(void) {
    /* In: buffer capacity; out: bytes the list took. */
    DWORD size = sizeof readers;
    LONG rv = SCardListReaders(context, NULL, readers, &size);
    /* No reader is a valid, empty list: two NULs make every walk stop at once and count 0. */
    if (rv == SCARD_E_NO_READERS_AVAILABLE) {
        readers[0] = readers[1] = '\0';
        return 0;
    }
    if (rv != SCARD_S_SUCCESS) {
        fail("SCardListReaders", rv);
        return -1;
    }
    int n = 0;
    for (const char *r = readers; *r; r += strlen(r) + 1) ++n;
    return n;
}

static const char *findReader(const char *part) {
    if (listReaders() < 0) return NULL;
    /* The first name in listing order containing the substring wins. */
    for (const char *r = readers; *r; r += strlen(r) + 1) {
        if (strstr(r, part)) return r;
    }
    printf("ERROR no reader matches \"%s\"\n", part);
    return NULL;
}

/* Two hex digits per byte, with ':' and ' ' skipped; "00 A4:04" gives 00 A4 04 and *length 3. A
   lone trailing digit or more bytes than *length allows returns -1. */
static int parseHex(const char *text, unsigned char *out, DWORD *length) {
    DWORD n = 0;
    while (*text) {
        if (*text == ':' || *text == ' ') { ++text; continue; }
        unsigned int byte;
        if (sscanf(text, "%2x", &byte) != 1 || !text[1] || n >= *length) return -1;
        out[n++] = (unsigned char)byte;
        text += 2;
    }
    *length = n;
    return 0;
}

static void printHex(const unsigned char *bytes, DWORD n) {
    for (DWORD i = 0; i < n; ++i) printf("%02X", bytes[i]);
    printf("\n");
}

static int connectTo(const char *reader, SCARDHANDLE *card) {
    DWORD protocol = 0;
    /* Shared access, accepting T0 or T1; the negotiated protocol is not kept here, and pciOf reads
       it back from the card handle. */
    LONG rv = SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, card,
                           &protocol);
    if (rv != SCARD_S_SUCCESS) return fail("SCardConnect", rv);
    return 0;
}

static const SCARD_IO_REQUEST *pciOf(SCARDHANDLE card) {
    DWORD protocol = 0, state = 0, nameLength = 0, atrLength = 0;
    /* Null name and ATR buffers: only the protocol is wanted. Any protocol other than T1 gets the
       T0 request header. */
    SCardStatus(card, NULL, &nameLength, &state, &protocol, NULL, &atrLength);
    return protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
}

static int commandList(void) {
    int n = listReaders();
    if (n < 0) return 1;
    int i = 0;
    for (const char *r = readers; *r; r += strlen(r) + 1) printf("%d %s\n", i++, r);
    return 0;
}

static int commandWait(const char *part, const char *wanted, long timeoutMs) {
    const int wantPresent = strcmp(wanted, "present") == 0;
    const char *reader = findReader(part);
    if (!reader) return 1;
    SCARD_READERSTATE state;
    memset(&state, 0, sizeof state);
    state.szReader = reader;
    /* UNAWARE makes the first call return at once with the current state, so it is printed before
       any waiting. */
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const long end = nowMs() + timeoutMs;
    for (;;) {
        /* The time-out is one budget across all passes, clamped at 0 once spent. */
        long left = end - nowMs();
        if (left < 0) left = 0;
        LONG rv = SCardGetStatusChange(context, (DWORD)left, &state, 1);
        if (rv == SCARD_E_TIMEOUT) {
            printf("TIMEOUT waiting for %s\n", wanted);
            return 1;
        }
        if (rv != SCARD_S_SUCCESS) return fail("SCardGetStatusChange", rv);
        const DWORD s = state.dwEventState;
        const int present = (s & SCARD_STATE_PRESENT) != 0;
        printf("STATE %s%s", present ? "present" : (s & SCARD_STATE_EMPTY) ? "empty" : "other",
               (s & SCARD_STATE_UNAVAILABLE) ? " unavailable" : "");
        if (present && state.cbAtr > 0) {
            printf(" ATR ");
            printHex(state.rgbAtr, state.cbAtr);
        } else {
            printf("\n");
        }
        /* A state that is neither present nor empty ("other") keeps the loop waiting. */
        if ((wantPresent && present) || (!wantPresent && (s & SCARD_STATE_EMPTY))) return 0;
        /* Feeding the seen state back without CHANGED makes the next call block until the slot
           actually changes. */
        state.dwCurrentState = s & ~SCARD_STATE_CHANGED;
    }
}

static int commandApdu(const char *part, int count, char **apdus) {
    const char *reader = findReader(part);
    if (!reader) return 1;
    SCARDHANDLE card;
    if (connectTo(reader, &card)) return 1;
    const SCARD_IO_REQUEST *pci = pciOf(card);
    int status = 0;
    /* Stops at the first bad APDU (status 2) or failed transmit (status 1); answers already
       printed remain. */
    for (int i = 0; i < count && status == 0; ++i) {
        unsigned char command[600], answer[600];
        /* Both lengths are in/out: capacity going in, actual size after the call. */
        DWORD commandLength = sizeof command, answerLength = sizeof answer;
        if (parseHex(apdus[i], command, &commandLength)) {
            printf("ERROR bad APDU %s\n", apdus[i]);
            status = 2;
            break;
        }
        LONG rv = SCardTransmit(card, pci, command, commandLength, NULL, answer, &answerLength);
        if (rv != SCARD_S_SUCCESS) {
            status = fail("SCardTransmit", rv);
            break;
        }
        printHex(answer, answerLength);
    }
    /* Reached on every path after a successful connect. */
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    return status;
}

static int commandLoop(const char *part, const char *apdu, int count) {
    const char *reader = findReader(part);
    if (!reader) return 1;
    SCARDHANDLE card;
    if (connectTo(reader, &card)) return 1;
    const SCARD_IO_REQUEST *pci = pciOf(card);
    unsigned char command[600];
    DWORD commandLength = sizeof command;
    /* Parsed once and sent unchanged on every pass. */
    if (parseHex(apdu, command, &commandLength)) return 2;
    int answered = 0;
    LONG firstError = SCARD_S_SUCCESS;
    for (int i = 0; i < count; ++i) {
        unsigned char answer[600];
        DWORD answerLength = sizeof answer;
        /* answerLength is reset each pass because the transmit overwrites it with the answer size. */
        LONG rv = SCardTransmit(card, pci, command, commandLength, NULL, answer, &answerLength);
        if (rv == SCARD_S_SUCCESS) {
            ++answered;
        } else if (firstError == SCARD_S_SUCCESS) {
            firstError = rv;
            break;
        }
    }
    printf("ANSWERED %d\n", answered);
    if (firstError != SCARD_S_SUCCESS) printf("FIRST ERROR %s\n", pcsc_stringify_error(firstError));
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    return 0;
}

static int commandHold(const char *part, long ms) {
    const char *reader = findReader(part);
    if (!reader) return 1;
    SCARDHANDLE card;
    if (connectTo(reader, &card)) return 1;
    LONG rv = SCardBeginTransaction(card);
    if (rv != SCARD_S_SUCCESS) return fail("SCardBeginTransaction", rv);
    printf("IN TRANSACTION\n");
    /* Flushed before sleeping so the test script sees the line while the transaction is held and
       can kill the client inside it. */
    fflush(stdout);
    usleep((useconds_t)ms * 1000);
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    return 0;
}

int main(int argc, char **argv) {
    /* Line buffering pushes each line through a pipe as it is printed, so a script can react while
       the client still runs. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc < 2) {
        fprintf(stderr, "usage: %s list | wait R present|empty MS | apdu R HEX... | loop R HEX N | hold R MS\n",
                argv[0]);
        return 2;
    }
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context);
    if (rv != SCARD_S_SUCCESS) return fail("SCardEstablishContext", rv);
    /* Starts at 2, so an unknown command or wrong argument count exits as bad usage. The context
       is established first, so a PC/SC failure there exits 1 even for bad arguments. */
    int status = 2;
    const char *command = argv[1];
    if (strcmp(command, "list") == 0) {
        status = commandList();
    } else if (strcmp(command, "wait") == 0 && argc == 5) {
        status = commandWait(argv[2], argv[3], atol(argv[4]));
    } else if (strcmp(command, "apdu") == 0 && argc >= 4) {
        status = commandApdu(argv[2], argc - 3, argv + 3);
    } else if (strcmp(command, "loop") == 0 && argc == 5) {
        /* atoi gives 0 for a non-numeric count, and then no APDU is sent. */
        status = commandLoop(argv[2], argv[3], atoi(argv[4]));
    } else if (strcmp(command, "hold") == 0 && argc == 4) {
        status = commandHold(argv[2], atol(argv[3]));
    } else {
        fprintf(stderr, "bad arguments\n");
    }
    SCardReleaseContext(context);
    return status;
}
