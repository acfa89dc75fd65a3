#pragma once
/*
 * Control interface of the libusb test double (libykusbdouble.so).
 *
 * The double defines the libusb-1.0 functions the library calls and is
 * loaded in front of the real libusb (LD_PRELOAD, or linked ahead of it).
 * It presents a configurable set of USB devices; behind each one sits a
 * virtual reader device core that receives the payload of every OUT report
 * (fill bytes included) and whose answer frames come back as IN reports,
 * padded with 0xFF.
 *
 * Without any call to this interface the device set comes from the
 * environment variable YKUSBDOUBLE_DEVICES, read once when the double is
 * first used: a comma-separated list of
 * VID:PID[:SERIAL[:MANUFACTURER[:INTERFACE]]] entries with hexadecimal ids,
 * e.g.
 *     YKUSBDOUBLE_DEVICES="0483:594B:SERIAL1,10C4:82CD:SERIAL2"
 * INTERFACE is the interface string (ykusbdouble_set_interface_string); it
 * needs the manufacturer field before it, e.g. a YKDP reader:
 *     YKUSBDOUBLE_DEVICES="10C4:82CD:SERIAL3:Veltrosa:256"
 *
 * YKDP readers. A device whose interface string is a decimal number of
 * value 256 ("256", also "0256") is a YKDP reader: its device core is a
 * ykvr::YkdpReader (sim/YkdpReader.h) instead of the YKRP
 * ykvr::VirtualReader, given the device's serial number. Any other string
 * ("0", "abc", "") or none keeps the YKRP core. The YKDP core speaks in USB
 * packets of 254 bytes: every OUT feature report (id 6, 255 bytes) carries
 * one packet in its payload (bytes 1..254): the first packet of a request
 * holds frame bytes 0..253, each later one 0xBB and the next 253 frame
 * bytes, the last filled with 0x00. The answer frame comes back cut the
 * same way, one 254-byte chunk per IN feature report (first chunk: frame
 * bytes 0..253; later chunks: 0xBB, which the host drops, and the next 253
 * frame bytes; the last chunk filled with 0x00). A device that becomes a
 * YKDP reader switches to feature reports, whatever its ids (the library
 * drives every YKDP reader so), and back to the mode of its ids when it
 * stops being one. Forced into interrupt mode (ykusbdouble_set_mode) a
 * YKDP device takes a packet as the payload of five OUT reports (63 bytes
 * each, the fill after byte 254 dropped) and its chunks run on through the
 * 63-byte IN reports, the last one padded with 0xFF.
 *
 * YKUSBDOUBLE_IDCARDS=samples|nocard|unreadable gives every device an
 * identity-card module (ykvr::IdCardModule): the sample cards presented in
 * turn, no card, or a card that does not answer.
 *
 * Device numbers are the indices returned by ykusbdouble_add_device (0, 1,
 * ...) in the order the devices appear in the libusb device list.
 *
 * Defaults of a new device: device class 0; one interface, number 0, with
 * one alternate setting of class 3 (HID), protocol 0; manufacturer
 * "Veltrosa", product "USB Smart Card Reader", the given serial number
 * (also the serial number its device core reports); no interface string
 * (iInterface 0); no kernel driver bound;
 * interrupt reports (64 bytes, ids 2) for 0483:594B, feature reports (255
 * bytes, id 6, on the HID interface) for every other id pair.
 *
 * All functions are thread-safe. Functions taking a device number ignore
 * numbers that name no device (and return -1 where they return a value).
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Transfer faults. */
enum ykusbdouble_fault {
    YKUSBDOUBLE_FAULT_TIMEOUT = 1, /* LIBUSB_ERROR_TIMEOUT */
    YKUSBDOUBLE_FAULT_PIPE = 2,    /* LIBUSB_ERROR_PIPE (stall) */
    YKUSBDOUBLE_FAULT_IO = 3,      /* LIBUSB_ERROR_IO */
    YKUSBDOUBLE_FAULT_NO_DEVICE = 4, /* LIBUSB_ERROR_NO_DEVICE */
    YKUSBDOUBLE_FAULT_SHORT = 5,   /* success with one byte less than asked for */
    YKUSBDOUBLE_FAULT_OVERLONG = 6, /* success with a count above the length asked for */
    YKUSBDOUBLE_FAULT_OTHER = 7    /* LIBUSB_ERROR_OVERFLOW */
};

enum ykusbdouble_direction { YKUSBDOUBLE_OUT = 0, YKUSBDOUBLE_IN = 1 };

/* Report kinds a device speaks. */
enum ykusbdouble_mode { YKUSBDOUBLE_MODE_FEATURE = 0, YKUSBDOUBLE_MODE_INTERRUPT = 2 };

/* Fault count meaning "every attempt until reset". */
#define YKUSBDOUBLE_ALWAYS (-1)

/* One transfer attempt as the double saw it. */
struct ykusbdouble_transfer {
    int direction;          /* YKUSBDOUBLE_OUT or YKUSBDOUBLE_IN */
    int control;            /* 1 control transfer, 0 interrupt transfer */
    unsigned endpoint;      /* interrupt transfers */
    unsigned request_type;  /* control transfers: bmRequestType, bRequest, wValue, wIndex */
    unsigned request;
    unsigned value;
    unsigned index;
    int length;             /* bytes asked for */
    unsigned timeout_ms;    /* libusb timeout of the attempt */
    int result;             /* what the call returned */
    int transferred;        /* bytes reported as transferred (control: = result when >= 0) */
    int report;             /* number of the report in its direction, from 1 */
    int fault;              /* injected fault applied, 0 none */
};

/* Resources handed out and not yet given back, and calls that broke the
 * libusb rules (unknown or closed handles, transfers on an unclaimed
 * interface, malformed reports, ...). */
struct ykusbdouble_stats {
    int contexts;          /* own contexts (libusb_init with a pointer) */
    int default_context;   /* users of the default context */
    int open_handles;
    int device_lists;
    int config_descriptors;
    int claimed_interfaces;
    int misuse;
    int inits;             /* libusb_init calls, successful or not */
};

/* --- device set ---------------------------------------------------------- */
/* Removes every device, fault, log entry and counter (resources still held
 * by the process stay counted). Handles still open see their device gone. */
void ykusbdouble_reset(void);
/* Adds a device; returns its number. serial may be NULL (no serial string). */
int ykusbdouble_add_device(uint16_t vendor, uint16_t product, const char* serial);
int ykusbdouble_device_count(void);
/* Unplugs the device: it leaves the device list; open handles get
 * LIBUSB_ERROR_NO_DEVICE. */
void ykusbdouble_unplug(int device);

/* --- descriptors and device behaviour ------------------------------------ */
void ykusbdouble_set_device_class(int device, uint8_t device_class);
void ykusbdouble_set_descriptor_fails(int device, int fails);
void ykusbdouble_set_open_fails(int device, int fails);
void ykusbdouble_set_config_fails(int device, int fails);
/* Interface layout: clear, then add interfaces (each with one alternate
 * setting) and further alternate settings of the last added interface. */
void ykusbdouble_clear_interfaces(int device);
void ykusbdouble_add_interface(int device, uint8_t number, uint8_t interface_class, uint8_t protocol);
void ykusbdouble_add_alt_setting(int device, uint8_t interface_class, uint8_t protocol);
/* String descriptors 1 manufacturer, 2 product, 3 serial number; NULL
 * makes reading that string fail. */
void ykusbdouble_set_string(int device, int index, const char* text);
/* The interface string: string descriptor 4, named by the iInterface field
 * of every interface setting of class 3 (HID) and protocol 0; NULL removes
 * it (iInterface 0, reading index 4 fails). "256" makes the device a YKDP
 * reader (see above), any other text or NULL a YKRP reader; a switch
 * drops a partial YKDP request. The YKDP core is kept while the device
 * stays a YKDP reader. */
void ykusbdouble_set_interface_string(int device, const char* text);
/* Reading a string reports more bytes than the caller's buffer holds. */
void ykusbdouble_set_string_overlong(int device, int overlong);
void ykusbdouble_set_kernel_driver(int device, int bound, int detach_fails);
int ykusbdouble_kernel_driver_bound(int device);
/* The interface is held by another process: every claim fails (BUSY). */
void ykusbdouble_set_claimed_elsewhere(int device, int claimed);
void ykusbdouble_set_mode(int device, int mode);

/* --- faults --------------------------------------------------------------- */
/* The next `count` libusb_init calls fail. */
void ykusbdouble_fail_init(int count);
/* The first `attempts` attempts (YKUSBDOUBLE_ALWAYS: all) to transfer
 * report number `report` (from 1, counted per direction over the reports
 * that went through) of the device fail with `fault`. */
void ykusbdouble_fail_transfer(int device, int direction, int report, int fault, int attempts);

/* --- input ---------------------------------------------------------------- */
/* Queues raw bytes as IN reports (cut into report payloads, the last one
 * padded with 0xFF), bypassing the device core. */
void ykusbdouble_queue_input(int device, const uint8_t* bytes, size_t n);
/* Trickles input: every IN report queued from now on (answers of the
 * device core and queued bytes alike) becomes ready delay_ms after the one
 * queued before it in the same answer, the first delay_ms after the answer
 * itself (default 0: all at once). */
void ykusbdouble_set_report_delay(int device, unsigned delay_ms);
/* Whether OUT reports are fed to the device core (default 1). */
void ykusbdouble_set_core_enabled(int device, int enabled);
/* IN reports queued and not yet taken. */
int ykusbdouble_pending_reports(int device);
/* The device core: a ykvr::VirtualReader owned by the double (idle while
 * the device is a YKDP reader). */
void* ykusbdouble_device_core(int device);
/* The YKDP core, a ykvr::YkdpReader owned by the double; NULL unless the
 * device is a YKDP reader. */
void* ykusbdouble_ykdp_core(int device);

/* --- log and resources ---------------------------------------------------- */
int ykusbdouble_transfer_count(int device);
/* Copies attempt i of the log; returns the number of data bytes (sent for
 * OUT, handed back for IN), of which at most `capacity` are copied to data
 * (data may be NULL), or -1 when there is no such entry. */
int ykusbdouble_get_transfer(int device, int i, struct ykusbdouble_transfer* info, uint8_t* data,
                             size_t capacity);
/* Reports that went through, per direction. */
int ykusbdouble_report_count(int device, int direction);
void ykusbdouble_clear_log(int device);
void ykusbdouble_get_stats(struct ykusbdouble_stats* stats);

#ifdef __cplusplus
}  // extern "C"

namespace ykvr {
class VirtualReader;
class YkdpReader;
}

namespace ykusbdouble {
inline ykvr::VirtualReader* deviceCore(int device) {
    return static_cast<ykvr::VirtualReader*>(ykusbdouble_device_core(device));
}
inline ykvr::YkdpReader* ykdpCore(int device) {
    return static_cast<ykvr::YkdpReader*>(ykusbdouble_ykdp_core(device));
}
}  // namespace ykusbdouble
#endif
