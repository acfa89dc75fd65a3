// libusb test double: the libusb-1.0 functions the library calls, over a
// configurable set of emulated devices, each backed by a virtual reader
// device core. See UsbDoubleControl.h for the control interface.

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "IdCardModule.h"
#include "UsbDoubleControl.h"
#include "VirtualReader.h"
#include "YkdpReader.h"

// The opaque libusb types, as the double keeps them.
struct libusb_context {
    // Sequence number from nextContextId; contexts are tracked by pointer in State::contexts, and
    // the id only tells them apart.
    int id = 0;
};

namespace {
// Declared ahead so that the libusb structs outside this namespace can hold shared pointers to it.
struct VDevice;
}  // namespace

struct libusb_device {
    // Starts at 1 for the device list that created it. libusb_open and libusb_ref_device each add
    // one, and unrefLocked deletes the object when the count reaches 0.
    int refs = 1;
    // Shared with the State::devices entry, so the emulated device outlives ykusbdouble_reset
    // while any device or handle still refers to it.
    std::shared_ptr<VDevice> dev;
};

struct libusb_device_handle {
    // Holds one reference on its libusb_device, taken in libusb_open and dropped in libusb_close.
    libusb_device* device = nullptr;
    std::shared_ptr<VDevice> dev;
    // Interface numbers this handle claimed; libusb_close releases each one that the device still
    // records as this handle's.
    std::set<int> claimed;
};

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The only vendor/product pair whose devices default to interrupt reports (see defaultMode).
constexpr std::uint16_t kInterruptVendor = 0x0483;
constexpr std::uint16_t kInterruptProduct = 0x594B;
// Report sizes include the leading report id byte, so a report carries 63 (interrupt) or 254
// (feature) payload bytes.
constexpr int kInterruptReportSize = 64;
constexpr int kFeatureReportSize = 255;
constexpr std::uint8_t kInterruptReportId = 2;
constexpr std::uint8_t kFeatureReportId = 6;
// The only endpoints libusb_interrupt_transfer accepts; the 0x80 bit marks the IN one.
constexpr unsigned char kOutEndpoint = 0x01;
constexpr unsigned char kInEndpoint = 0x81;
// The wValue every SET_REPORT or GET_REPORT must carry: report type 3 (feature, in HID terms) in
// the high byte and kFeatureReportId in the low byte.
constexpr std::uint16_t kFeatureValue = 0x0306;
// Longest wait of a transfer that was given "no timeout" (0).
constexpr auto kLongestWait = std::chrono::seconds(30);
// Most bytes of one transfer copied into its log entry; longer data is cut at this size.
constexpr std::size_t kLoggedBytes = 256;
// String descriptor index of the HID interface's iInterface string.
constexpr std::uint8_t kInterfaceStringIndex = 4;
// The interface string that makes a device a YKDP reader.
constexpr unsigned long kYkdpFamily = 256;

// One alternate setting of an interface. The defaults, class 3 and protocol 0, make a HID
// interface, which is the kind configDescriptor links to the interface string.
struct AltSetting {
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    std::uint8_t cls = 3;
    std::uint8_t protocol = 0;
};

struct InReport {
    Bytes bytes;  // the whole report, id included
    // waitForReport does not hand out the report before this time.
    Clock::time_point ready;
};

// An armed failure for transfers in `direction` that would complete report number `report`
// (completed + 1). remaining is the number of attempts still to fail: a negative value never runs
// out, and 0 no longer fires.
struct Fault {
    int direction = 0;
    int report = 0;
    int kind = 0;
    int remaining = 0;
};

struct LogEntry {
    // What ykusbdouble_get_transfer returns for this attempt; data holds up to kLoggedBytes of the
    // payload.
    ykusbdouble_transfer info{};
    Bytes data;
};

struct VDevice {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t deviceClass = 0;
    bool descriptorFails = false;
    bool openFails = false;
    bool configFails = false;
    std::vector<std::vector<AltSetting>> interfaces;
    // Manufacturer, product and serial, served as string descriptors 1 to 3. An unset entry makes
    // that descriptor fail with PIPE.
    std::optional<std::string> strings[3];
    // When set, libusb_get_string_descriptor_ascii returns 16 more than the buffer length it was
    // given.
    bool stringOverlong = false;
    bool kernelDriver = false;
    bool detachFails = false;
    // When set, libusb_claim_interface returns BUSY for any new claim.
    bool claimedElsewhere = false;
    // Chooses the transfer path that works: interrupt transfers only in interrupt mode, and HID
    // feature control transfers only in feature mode. It also sets the report size and id.
    int mode = YKUSBDOUBLE_MODE_FEATURE;
    bool present = true;  // in the device list and reachable
    bool coreEnabled = true;
    std::chrono::milliseconds reportDelay{0};  // between consecutive IN reports of one answer
    std::map<int, libusb_device_handle*> claims;  // interface number -> handle
    std::vector<Fault> faults;
    // Reports completed per direction. The next attempt in a direction counts as report completed
    // + 1 for faults and log entries.
    int completed[2] = {0, 0};
    // IN reports waiting for the host, oldest first; a read failed with SHORT or OVERLONG leaves
    // its report at the front.
    std::deque<InReport> input;
    std::vector<LogEntry> log;
    // Each device gets its own core; makeDevice may add an identity-card module to it.
    std::shared_ptr<ykvr::VirtualReader> core = std::make_shared<ykvr::VirtualReader>();
    // The interface string (iInterface of the HID interface); none when unset.
    std::optional<std::string> interfaceString;
    // Set while the interface string names the YKDP family: this core then
    // answers in place of `core`.
    std::shared_ptr<ykvr::YkdpReader> ykdp;
    Bytes packet;           // OUT payload gathered towards the next YKDP packet
    int packetReports = 0;  // reports in `packet`

    int reportSize() const { return mode == YKUSBDOUBLE_MODE_INTERRUPT ? kInterruptReportSize : kFeatureReportSize; }
    std::uint8_t reportId() const { return mode == YKUSBDOUBLE_MODE_INTERRUPT ? kInterruptReportId : kFeatureReportId; }
    // Any alternate setting of any interface with this number counts.
    bool hasInterface(int number) const {
        for (const auto& iface : interfaces)
            for (const auto& alt : iface)
                if (alt.number == number) return true;
        return false;
    }
};

// The config descriptor handed out, with the storage its pointers refer to.
struct ConfigBlock {
    libusb_config_descriptor desc{};
    // Entry i points at settings[i].data(), and desc.interface points at this vector's data, so
    // neither vector grows once configDescriptor has taken those pointers.
    std::vector<libusb_interface> interfaces;
    std::vector<std::vector<libusb_interface_descriptor>> settings;
};

// Process-wide state behind the single mutex mu, which every libusb function and control function
// here locks. The sets record each object handed out, so a call with an unknown or already freed
// pointer is counted in misuse and refused.
struct State {
    std::mutex mu;
    // Notified when reports are queued or a device goes away; waitForReport sleeps on it,
    // releasing mu while asleep.
    std::condition_variable inputArrived;
    std::vector<std::shared_ptr<VDevice>> devices;
    std::set<libusb_context*> contexts;
    std::set<libusb_device*> deviceRefs;
    std::set<libusb_device_handle*> handles;
    std::set<libusb_device**> lists;
    std::map<libusb_config_descriptor*, std::unique_ptr<ConfigBlock>> configs;
    // libusb_init(nullptr) calls not yet matched by libusb_exit(nullptr); the default context is
    // usable only while this is above 0.
    int defaultUsers = 0;
    // Number of coming libusb_init calls that fail with NO_MEM.
    int failInits = 0;
    // Counts calls with unknown handles, devices, lists or descriptors, unmatched exits, stray
    // reports and unclaimed transfers; read through ykusbdouble_get_stats.
    int misuse = 0;
    int inits = 0;
    int nextContextId = 1;
};

// YKUSBDOUBLE_IDCARDS gives every device an identity-card module: "samples"
// presents the sample cards in turn, "nocard" has no card, "unreadable" a
// card that does not answer. Unset (or any other value): no module.
void addIdCardModule(ykvr::VirtualReader& core) {
    const char* mode = std::getenv("YKUSBDOUBLE_IDCARDS");
    if (mode == nullptr) return;
    const std::string m(mode);
    auto module = std::make_shared<ykvr::IdCardModule>();
    if (m == "nocard") {
        module->setState(ykvr::IdCardModule::CardState::NoCard);
    } else if (m == "unreadable") {
        module->setState(ykvr::IdCardModule::CardState::Unreadable);
    } else if (m != "samples") {
        return;
    }
    core.addModule(std::move(module));
}

// Interrupt reports for the one id pair that uses them, feature reports for the others.
int defaultMode(std::uint16_t vendor, std::uint16_t product) {
    return vendor == kInterruptVendor && product == kInterruptProduct ? YKUSBDOUBLE_MODE_INTERRUPT
                                                                      : YKUSBDOUBLE_MODE_FEATURE;
}

// True when the text is a decimal number (digits only) of value 256.
bool namesYkdpFamily(const std::string& text) {
    // The nine-digit cap keeps stoul in range, and the digit check rejects signs and spaces before
    // stoul sees them; leading zeros still pass, so "0256" names the family.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::stoul(text) == kYkdpFamily;
}

// Gives the HID interface its interface string (none for nullptr) and picks
// the device core that family speaks.
void applyInterfaceString(VDevice& d, const char* text) {
    if (text == nullptr) d.interfaceString.reset();
    else d.interfaceString = std::string(text);
    // A partly gathered YKDP packet is dropped on every change, so old payload never joins a later
    // packet.
    d.packet.clear();
    d.packetReports = 0;
    if (!d.interfaceString || !namesYkdpFamily(*d.interfaceString)) {
        // The mode is reset from the id pair only when leaving the YKDP family, so a mode set on a
        // device that was not YKDP is kept.
        if (d.ykdp) d.mode = defaultMode(d.vendor, d.product);
        d.ykdp.reset();
        return;
    }
    // Setting a family string again keeps the existing YKDP core and its state.
    if (!d.ykdp) {
        d.ykdp = std::make_shared<ykvr::YkdpReader>();
        // The YKDP core takes the serial (string 3) as it is now; later ykusbdouble_set_string
        // calls change only the descriptor.
        if (d.strings[2]) d.ykdp->setSerialNumber(*d.strings[2]);
        // The host drives every YKDP reader with feature reports.
        d.mode = YKUSBDOUBLE_MODE_FEATURE;
    }
}

std::shared_ptr<VDevice> makeDevice(std::uint16_t vendor, std::uint16_t product, const char* serial) {
    auto d = std::make_shared<VDevice>();
    addIdCardModule(*d->core);
    d->vendor = vendor;
    d->product = product;
    // One interface with one alternate setting: number 0, HID class, protocol 0.
    d->interfaces = {{AltSetting{}}};
    d->strings[0] = "Veltrosa";
    d->strings[1] = "USB Smart Card Reader";
    if (serial != nullptr) {
        d->strings[2] = serial;
        d->core->device().setSerialNumber(serial);
    }
    d->mode = defaultMode(vendor, product);
    return d;
}

// VID:PID[:SERIAL[:MANUFACTURER[:INTERFACE]]] entries separated by commas.
void loadEnvironment(State& s) {
    // Each entry takes hex ids, e.g. "1A2B:3C4D:S1" gives vendor 0x1A2B, product 0x3C4D and serial
    // "S1". Entries with fewer than two fields, an empty id, non-hex text or an id above 0xFFFF
    // are skipped without notice. An empty serial field gives serial "", not none.
    const char* spec = std::getenv("YKUSBDOUBLE_DEVICES");
    if (spec == nullptr) return;
    std::string all(spec);
    std::size_t start = 0;
    // With <=, a trailing comma, or an empty variable, yields one last empty entry, which the
    // field check then skips.
    while (start <= all.size()) {
        std::size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        const std::string entry = all.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        std::size_t f = 0;
        while (true) {
            const std::size_t colon = entry.find(':', f);
            // colon - f is the field's length; npos takes the rest of the entry.
            fields.push_back(entry.substr(f, colon == std::string::npos ? std::string::npos : colon - f));
            if (colon == std::string::npos) break;
            f = colon + 1;
        }
        if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) continue;
        char* endp = nullptr;
        const unsigned long vid = std::strtoul(fields[0].c_str(), &endp, 16);
        if (*endp != '\0' || vid > 0xFFFF) continue;
        const unsigned long pid = std::strtoul(fields[1].c_str(), &endp, 16);
        if (*endp != '\0' || pid > 0xFFFF) continue;
        auto d = makeDevice(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid),
                            fields.size() > 2 ? fields[2].c_str() : nullptr);
        if (fields.size() > 3) d->strings[0] = fields[3];
        // makeDevice has already stored the serial, so a YKDP core created here picks it up.
        if (fields.size() > 4) applyInterfaceString(*d, fields[4].c_str());
        s.devices.push_back(std::move(d));
    }
}

// Created on first use and never destroyed, so that ports closed during
// process exit still find it.
State& state() {
    // The lambda runs once, so YKUSBDOUBLE_DEVICES is read only on the first call;
    // ykusbdouble_reset later drops those devices too.
    static State* s = [] {
        auto* created = new State;
        loadEnvironment(*created);
        return created;
    }();
    return *s;
}

VDevice* deviceAt(State& s, int device) {
    if (device < 0 || static_cast<std::size_t>(device) >= s.devices.size()) return nullptr;
    return s.devices[static_cast<std::size_t>(device)].get();
}

bool contextUsable(State& s, libusb_context* ctx) {
    // A null context means the default one, usable only while some libusb_init(nullptr) is
    // unmatched.
    return ctx == nullptr ? s.defaultUsers > 0 : s.contexts.count(ctx) > 0;
}

// The fault armed for the current report of a direction, consuming one attempt.
int takeFault(VDevice& d, int direction) {
    // Example: after 2 completed OUT reports, a fault for OUT report 3 with remaining 2 fails the
    // next two attempts, and the third goes through. Failed attempts do not complete a report, so
    // the number stays 3. Only the first matching fault applies.
    const int report = d.completed[direction] + 1;
    for (auto& f : d.faults) {
        if (f.direction == direction && f.report == report && f.remaining != 0) {
            if (f.remaining > 0) --f.remaining;
            return f.kind;
        }
    }
    return 0;
}

int faultCode(int kind) {
    // SHORT and OVERLONG are handled by the callers; any kind not listed here becomes OVERFLOW.
    switch (kind) {
        case YKUSBDOUBLE_FAULT_TIMEOUT: return LIBUSB_ERROR_TIMEOUT;
        case YKUSBDOUBLE_FAULT_PIPE: return LIBUSB_ERROR_PIPE;
        case YKUSBDOUBLE_FAULT_IO: return LIBUSB_ERROR_IO;
        case YKUSBDOUBLE_FAULT_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
        default: return LIBUSB_ERROR_OVERFLOW;
    }
}

// Cuts bytes into IN reports of the device's size, the last padded with 0xFF.
// With a report delay each report becomes ready that long after the one
// before it (the first that long after `ready`).
void queueReports(State& s, VDevice& d, const Bytes& bytes, Clock::time_point ready) {
    // Example: 300 bytes in feature mode (254 payload bytes per report) make two reports, the
    // second with 46 bytes and then fill. Empty input queues nothing but still notifies.
    const std::size_t payload = static_cast<std::size_t>(d.reportSize() - 1);
    for (std::size_t at = 0; at < bytes.size(); at += payload) {
        // The delay is added before the first report too, so report k becomes ready at ready + k *
        // delay.
        ready += d.reportDelay;
        InReport r;
        r.bytes.assign(static_cast<std::size_t>(d.reportSize()), ykvr::kFillByte);
        r.bytes[0] = d.reportId();
        const std::size_t n = std::min(payload, bytes.size() - at);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n), r.bytes.begin() + 1);
        r.ready = ready;
        d.input.push_back(std::move(r));
    }
    s.inputArrived.notify_all();
}

// Hands the payload of an OUT report to the device core and queues its
// answers. Runs the core outside the double's lock (its observers may call
// back into the control interface).
//
// A YKDP core takes whole packets of 254 bytes: the payloads of as many
// reports as one packet needs (one feature report, or five interrupt
// reports whose fill after byte 254 is dropped).
void feedCore(std::unique_lock<std::mutex>& lock, const std::shared_ptr<VDevice>& dev, const std::uint8_t* payload,
              std::size_t n) {
    // Payload reaches no core while the core is disabled; for a YKDP device it does not count
    // towards a packet either.
    if (!dev->coreEnabled || n == 0) return;
    std::vector<ykvr::Reply> replies;
    // The shared_ptr copy keeps this core alive through the unlocked call even if
    // applyInterfaceString resets dev->ykdp meanwhile.
    if (auto ykdp = dev->ykdp) {
        dev->packet.insert(dev->packet.end(), payload, payload + n);
        // Reports per packet, rounded up from the payload size. Feature payloads of 254 give 1.
        // Interrupt payloads of 63 give 5, and the first 254 of those 315 bytes form the packet.
        const int reportsPerPacket = static_cast<int>((ykvr::ykdp::kPacketSize + n - 1) / n);
        // Until the packet is complete the payload only gathers and nothing is answered.
        if (++dev->packetReports < reportsPerPacket) return;
        const Bytes packet(dev->packet.begin(), dev->packet.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                          dev->packet.size(), ykvr::ykdp::kPacketSize)));
        dev->packet.clear();
        dev->packetReports = 0;
        lock.unlock();
        replies = ykdp->receivePacket(packet);
        lock.lock();
    } else {
        auto core = dev->core;
        lock.unlock();
        replies = core->receive(payload, n);
        lock.lock();
    }
    State& s = state();
    for (auto& reply : replies) {
        // A hang-up reply unplugs the device: pending input is dropped, waiters wake to see
        // present false, and later replies in the list are ignored.
        if (reply.hangUp) {
            dev->present = false;
            dev->input.clear();
            s.inputArrived.notify_all();
            break;
        }
        // Each reply's delay counts from when it is queued, after the core has returned.
        queueReports(s, *dev, reply.bytes, Clock::now() + reply.delay);
    }
}

// Waits for the next IN report to become ready; nullptr on timeout or when
// the device went away.
InReport* waitForReport(std::unique_lock<std::mutex>& lock, const std::shared_ptr<VDevice>& dev,
                        unsigned int timeoutMs) {
    State& s = state();
    // Both branches are converted to Clock::duration so that the conditional has a single type.
    const auto deadline = Clock::now() + (timeoutMs == 0 ? std::chrono::duration_cast<Clock::duration>(kLongestWait)
                                                         : std::chrono::milliseconds(timeoutMs));
    for (;;) {
        if (!dev->present) return nullptr;
        const auto now = Clock::now();
        // Only the front report is handed out, so a later report never overtakes an earlier one.
        // The pointer refers into the deque and holds only while the caller keeps the lock.
        if (!dev->input.empty() && dev->input.front().ready <= now) return &dev->input.front();
        if (now >= deadline) return nullptr;
        auto until = deadline;
        // Wakes at the front report's ready time without a notify, since nothing signals when a
        // delayed report becomes ready.
        if (!dev->input.empty()) until = std::min(until, dev->input.front().ready);
        s.inputArrived.wait_until(lock, until);
    }
}

// Appends a log entry for a transfer attempt; returns its index. Entries are
// addressed by index because the log may grow while the lock is released.
std::size_t logAttempt(VDevice& d, int direction, int length, unsigned int timeout) {
    LogEntry e;
    e.info.direction = direction;
    e.info.length = length;
    e.info.timeout_ms = timeout;
    // The report number this attempt would complete, matching takeFault's numbering.
    e.info.report = d.completed[direction] + 1;
    d.log.push_back(std::move(e));
    return d.log.size() - 1;
}

// The log entry at index, or nullptr when the log was cleared meanwhile.
LogEntry* entryAt(VDevice& d, std::size_t at) { return at < d.log.size() ? &d.log[at] : nullptr; }

void logData(VDevice& d, std::size_t at, const unsigned char* data, int n) {
    LogEntry* e = entryAt(d, at);
    if (e == nullptr || data == nullptr || n <= 0) return;
    // Keeps at most kLoggedBytes; no data or n <= 0 leaves the entry's data empty.
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), kLoggedBytes);
    e->data.assign(data, data + k);
}

void logFault(VDevice& d, std::size_t at, int fault) {
    if (LogEntry* e = entryAt(d, at)) e->info.fault = fault;
}

void logResult(VDevice& d, std::size_t at, int result, int transferred) {
    if (LogEntry* e = entryAt(d, at)) {
        e->info.result = result;
        e->info.transferred = transferred;
    }
}

libusb_device_handle* checkedHandle(State& s, libusb_device_handle* h) {
    // Only handles from libusb_open that have not been closed pass; anything else counts as misuse
    // and yields nullptr.
    if (h == nullptr || s.handles.count(h) == 0) {
        ++s.misuse;
        return nullptr;
    }
    return h;
}

// True only when this very handle holds the claim; a claim by another handle on the same device
// does not count.
bool interfaceClaimedBy(const VDevice& d, libusb_device_handle* h, int number) {
    auto it = d.claims.find(number);
    return it != d.claims.end() && it->second == h;
}

// An OUT report of the device's own kind: applies faults, feeds the core.
// Returns the libusb result and sets the transferred count.
int outReport(std::unique_lock<std::mutex>& lock, const std::shared_ptr<VDevice>& dev, std::size_t at,
              const unsigned char* data, int length, int& transferred) {
    State& s = state();
    // Data is logged before any check, so rejected and faulted OUT attempts still show what was
    // sent.
    transferred = 0;
    logData(*dev, at, data, length);
    if (!dev->present) return LIBUSB_ERROR_NO_DEVICE;
    const int fault = takeFault(*dev, YKUSBDOUBLE_OUT);
    logFault(*dev, at, fault);
    // SHORT and OVERLONG report success with a wrong byte count but complete no report, so the
    // core never sees the data and the retry keeps the same report number.
    if (fault == YKUSBDOUBLE_FAULT_SHORT) {
        transferred = length > 0 ? length - 1 : 0;
        return 0;
    }
    if (fault == YKUSBDOUBLE_FAULT_OVERLONG) {
        transferred = length + 1;
        return 0;
    }
    if (fault != 0) return faultCode(fault);
    // Only a write of exactly the report size whose first byte is this device's report id counts
    // as a report; a 63-byte interrupt write, for instance, is taken and ignored.
    if (length != dev->reportSize() || data == nullptr || data[0] != dev->reportId()) {
        // Not a report this device knows: it takes the bytes and ignores them.
        ++s.misuse;
        transferred = length;
        return 0;
    }
    ++dev->completed[YKUSBDOUBLE_OUT];
    transferred = length;
    // The payload leaves out the report id byte; feedCore may release and retake the lock.
    feedCore(lock, dev, data + 1, static_cast<std::size_t>(length - 1));
    return 0;
}

// An IN report: applies faults, waits for input, copies it out.
int inReport(std::unique_lock<std::mutex>& lock, const std::shared_ptr<VDevice>& dev, std::size_t at,
             unsigned char* data, int length, unsigned int timeout, int& transferred) {
    transferred = 0;
    if (!dev->present) return LIBUSB_ERROR_NO_DEVICE;
    const int fault = takeFault(*dev, YKUSBDOUBLE_IN);
    logFault(*dev, at, fault);
    // SHORT and OVERLONG still wait for a report, so without queued input they time out like a
    // normal read.
    if (fault != 0 && fault != YKUSBDOUBLE_FAULT_SHORT && fault != YKUSBDOUBLE_FAULT_OVERLONG) return faultCode(fault);
    InReport* report = waitForReport(lock, dev, timeout);
    // A device unplugged during the wait gives NO_DEVICE rather than TIMEOUT.
    if (report == nullptr) return dev->present ? LIBUSB_ERROR_TIMEOUT : LIBUSB_ERROR_NO_DEVICE;
    // A buffer shorter than the report gets its first length bytes, and the rest of the report is
    // lost once it is popped.
    const int n = std::min<int>(length, static_cast<int>(report->bytes.size()));
    if (data != nullptr && n > 0) std::memcpy(data, report->bytes.data(), static_cast<std::size_t>(n));
    logData(*dev, at, data, n);
    if (fault == YKUSBDOUBLE_FAULT_SHORT) {
        transferred = n > 0 ? n - 1 : 0;
        return 0;  // not delivered: the report stays queued
    }
    if (fault == YKUSBDOUBLE_FAULT_OVERLONG) {
        // OVERLONG pops nothing either, so the next attempt reads the same report again.
        transferred = length + 1;
        return 0;
    }
    dev->input.pop_front();
    ++dev->completed[YKUSBDOUBLE_IN];
    transferred = n;
    return 0;
}

// The caller holds mu. An unknown pointer, including one already deleted, only adds to misuse.
void unrefLocked(State& s, libusb_device* dev) {
    if (s.deviceRefs.count(dev) == 0) {
        ++s.misuse;
        return;
    }
    if (--dev->refs == 0) {
        s.deviceRefs.erase(dev);
        delete dev;
    }
}

// Builds a fresh descriptor on every call; each one stays in State::configs until it is passed to
// libusb_free_config_descriptor.
int configDescriptor(libusb_device* dev, struct libusb_config_descriptor** config) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (config == nullptr || s.deviceRefs.count(dev) == 0) {
        ++s.misuse;
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const VDevice& d = *dev->dev;
    if (!d.present) return LIBUSB_ERROR_NO_DEVICE;
    if (d.configFails) return LIBUSB_ERROR_NOT_FOUND;
    auto block = std::make_unique<ConfigBlock>();
    for (const auto& iface : d.interfaces) {
        std::vector<libusb_interface_descriptor> settings;
        for (const auto& alt : iface) {
            libusb_interface_descriptor id{};
            id.bLength = LIBUSB_DT_INTERFACE_SIZE;
            id.bDescriptorType = LIBUSB_DT_INTERFACE;
            id.bInterfaceNumber = alt.number;
            id.bAlternateSetting = alt.alternate;
            id.bInterfaceClass = alt.cls;
            id.bInterfaceProtocol = alt.protocol;
            // Only a HID setting with protocol 0 names the interface string, and only while one is
            // set; other settings keep iInterface 0.
            if (d.interfaceString && alt.cls == LIBUSB_CLASS_HID && alt.protocol == 0)
                id.iInterface = kInterfaceStringIndex;
            settings.push_back(id);
        }
        block->settings.push_back(std::move(settings));
    }
    // This pass runs after settings has stopped growing, so the altsetting pointers taken here
    // stay valid.
    for (auto& settings : block->settings) {
        libusb_interface iface{};
        iface.altsetting = settings.data();
        iface.num_altsetting = static_cast<int>(settings.size());
        block->interfaces.push_back(iface);
    }
    block->desc.bLength = LIBUSB_DT_CONFIG_SIZE;
    block->desc.bDescriptorType = LIBUSB_DT_CONFIG;
    block->desc.bNumInterfaces = static_cast<uint8_t>(block->interfaces.size());
    block->desc.bConfigurationValue = 1;
    block->desc.interface = block->interfaces.data();
    *config = &block->desc;
    // Keyed by the pointer given to the caller, which libusb_free_config_descriptor looks up.
    s.configs[&block->desc] = std::move(block);
    return 0;
}

// Runs f under mu for a valid device index only; other indices are ignored, so the getters below
// start from -1 or nullptr.
template <typename F>
void withDevice(int device, F f) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (VDevice* d = deviceAt(s, device)) f(*d);
}
}  // namespace

extern "C" {

// --- libusb: contexts --------------------------------------------------------

int libusb_init(libusb_context** ctx) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    ++s.inits;
    // A forced failure still counts in inits and leaves *ctx untouched.
    if (s.failInits > 0) {
        --s.failInits;
        return LIBUSB_ERROR_NO_MEM;
    }
    // A null ctx asks for the default context, which is only counted, never allocated.
    if (ctx == nullptr) {
        ++s.defaultUsers;
        return 0;
    }
    auto* c = new libusb_context;
    c->id = s.nextContextId++;
    s.contexts.insert(c);
    *ctx = c;
    return 0;
}

void libusb_exit(libusb_context* ctx) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (ctx == nullptr) {
        // More exits than inits of the default context count as misuse.
        if (s.defaultUsers > 0) --s.defaultUsers;
        else ++s.misuse;
        return;
    }
    if (s.contexts.erase(ctx) == 0) {
        ++s.misuse;
        return;
    }
    delete ctx;
}

void libusb_set_debug(libusb_context*, int) {}

// Every option is accepted and ignored.
int libusb_set_option(libusb_context*, enum libusb_option, ...) { return 0; }

// --- libusb: devices ---------------------------------------------------------

ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // A list needs a live context; an exited context, or the default one before
    // libusb_init(nullptr), is refused.
    if (list == nullptr || !contextUsable(s, ctx)) {
        ++s.misuse;
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::vector<libusb_device*> found;
    for (const auto& d : s.devices) {
        // Unplugged devices are left out, so once one is unplugged, list positions no longer match
        // control-interface indices.
        if (!d->present) continue;
        // Every list makes new libusb_device objects, so the same emulated device has a different
        // pointer in each list.
        auto* dev = new libusb_device;
        dev->dev = d;
        s.deviceRefs.insert(dev);
        found.push_back(dev);
    }
    // One extra slot for the terminating nullptr that libusb_free_device_list walks to.
    auto** array = new libusb_device*[found.size() + 1];
    std::copy(found.begin(), found.end(), array);
    array[found.size()] = nullptr;
    s.lists.insert(array);
    *list = array;
    return static_cast<ssize_t>(found.size());
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (list == nullptr) return;
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.lists.erase(list) == 0) {
        ++s.misuse;
        return;
    }
    if (unref_devices) {
        // Without unref_devices the devices keep their list reference, and the caller must
        // unreference them.
        for (libusb_device** p = list; *p != nullptr; ++p) unrefLocked(s, *p);
    }
    delete[] list;
}

libusb_device* libusb_ref_device(libusb_device* dev) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.deviceRefs.count(dev) == 0) {
        ++s.misuse;
        return dev;
    }
    ++dev->refs;
    return dev;
}

void libusb_unref_device(libusb_device* dev) {
    if (dev == nullptr) return;
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    unrefLocked(s, dev);
}

uint8_t libusb_get_bus_number(libusb_device*) { return 1; }

// The address is the 1-based index in State::devices. It is 0 for an unknown device or one whose
// entry ykusbdouble_reset removed.
uint8_t libusb_get_device_address(libusb_device* dev) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    for (std::size_t i = 0; i < s.devices.size(); ++i)
        if (s.deviceRefs.count(dev) && s.devices[i] == dev->dev) return static_cast<uint8_t>(i + 1);
    return 0;
}

int libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (desc == nullptr || s.deviceRefs.count(dev) == 0) {
        ++s.misuse;
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const VDevice& d = *dev->dev;
    // A descriptor failure applies even to an unplugged device, since presence is not checked
    // here.
    if (d.descriptorFails) return LIBUSB_ERROR_IO;
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = d.deviceClass;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = d.vendor;
    desc->idProduct = d.product;
    desc->bcdDevice = 0x0100;
    // These indices are the ones libusb_get_string_descriptor_ascii serves from strings[0] to
    // strings[2].
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

int libusb_get_active_config_descriptor(libusb_device* dev, struct libusb_config_descriptor** config) {
    return configDescriptor(dev, config);
}

int libusb_get_config_descriptor(libusb_device* dev, uint8_t index, struct libusb_config_descriptor** config) {
    // Only configuration index 0 exists.
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    return configDescriptor(dev, config);
}

void libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    if (config == nullptr) return;
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // Erasing the map entry destroys the whole block with its descriptor arrays; a pointer
    // configDescriptor did not hand out counts as misuse.
    if (s.configs.erase(config) == 0) ++s.misuse;
}

// --- libusb: handles ---------------------------------------------------------

int libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (handle == nullptr || s.deviceRefs.count(dev) == 0) {
        ++s.misuse;
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!dev->dev->present) return LIBUSB_ERROR_NO_DEVICE;
    if (dev->dev->openFails) return LIBUSB_ERROR_ACCESS;
    auto* h = new libusb_device_handle;
    h->device = dev;
    h->dev = dev->dev;
    // The handle holds its own reference, so the device outlives libusb_free_device_list(list, 1)
    // while the handle is open.
    ++dev->refs;
    s.handles.insert(h);
    *handle = h;
    return 0;
}

libusb_device_handle* libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor_id, uint16_t product_id) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle* found = nullptr;
    for (ssize_t i = 0; i < n && found == nullptr; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == vendor_id &&
            desc.idProduct == product_id && libusb_open(list[i], &found) != 0) {
            found = nullptr;
        }
    }
    // A negative n means no list was made; the handle found keeps its device through the reference
    // libusb_open took.
    if (n >= 0) libusb_free_device_list(list, 1);
    return found;
}

void libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) return;
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.handles.erase(handle) == 0) {
        ++s.misuse;
        return;
    }
    // Releases only the claims the device still records for this handle.
    for (int number : handle->claimed) {
        auto it = handle->dev->claims.find(number);
        if (it != handle->dev->claims.end() && it->second == handle) handle->dev->claims.erase(it);
    }
    // Drops the reference libusb_open took; the libusb_device is deleted here if no list or other
    // reference still holds it.
    unrefLocked(s, handle->device);
    delete handle;
}

libusb_device* libusb_get_device(libusb_device_handle* handle) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return checkedHandle(s, handle) ? handle->device : nullptr;
}

int libusb_get_configuration(libusb_device_handle* handle, int* config) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!checkedHandle(s, handle) || config == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    *config = 1;
    return 0;
}

int libusb_set_configuration(libusb_device_handle* handle, int) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return checkedHandle(s, handle) ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_kernel_driver_active(libusb_device_handle* handle, int interface_number) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!checkedHandle(s, handle)) return LIBUSB_ERROR_INVALID_PARAM;
    const VDevice& d = *handle->dev;
    // This function and detach refuse an unplugged device, while attach below does not check
    // presence.
    if (!d.present) return LIBUSB_ERROR_NO_DEVICE;
    if (!d.hasInterface(interface_number)) return LIBUSB_ERROR_NOT_FOUND;
    return d.kernelDriver ? 1 : 0;
}

int libusb_detach_kernel_driver(libusb_device_handle* handle, int interface_number) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!checkedHandle(s, handle)) return LIBUSB_ERROR_INVALID_PARAM;
    VDevice& d = *handle->dev;
    if (!d.present) return LIBUSB_ERROR_NO_DEVICE;
    if (!d.hasInterface(interface_number) || !d.kernelDriver) return LIBUSB_ERROR_NOT_FOUND;
    if (d.detachFails) return LIBUSB_ERROR_ACCESS;
    d.kernelDriver = false;
    return 0;
}

int libusb_attach_kernel_driver(libusb_device_handle* handle, int interface_number) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!checkedHandle(s, handle)) return LIBUSB_ERROR_INVALID_PARAM;
    VDevice& d = *handle->dev;
    if (!d.hasInterface(interface_number)) return LIBUSB_ERROR_NOT_FOUND;
    // A driver cannot be attached to an interface that any handle has claimed.
    if (d.claims.count(interface_number)) return LIBUSB_ERROR_BUSY;
    d.kernelDriver = true;
    return 0;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return checkedHandle(s, handle) ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_claim_interface(libusb_device_handle* handle, int interface_number) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!checkedHandle(s, handle)) return LIBUSB_ERROR_INVALID_PARAM;
    VDevice& d = *handle->dev;
    if (!d.present) return LIBUSB_ERROR_NO_DEVICE;
    if (!d.hasInterface(interface_number)) return LIBUSB_ERROR_NOT_FOUND;
    // Claiming again through the same handle succeeds without change.
    if (interfaceClaimedBy(d, handle, interface_number)) return 0;
    // The kernel driver flag covers the whole device, so a bound driver blocks claims on every
    // interface until it is detached.
    if (d.claimedElsewhere || d.kernelDriver || d.claims.count(interface_number)) return LIBUSB_ERROR_BUSY;
    d.claims[interface_number] = handle;
    handle->claimed.insert(interface_number);
    return 0;
}

int libusb_release_interface(libusb_device_handle* handle, int interface_number) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!checkedHandle(s, handle)) return LIBUSB_ERROR_INVALID_PARAM;
    VDevice& d = *handle->dev;
    if (!interfaceClaimedBy(d, handle, interface_number)) {
        ++s.misuse;
        return LIBUSB_ERROR_NOT_FOUND;
    }
    d.claims.erase(interface_number);
    handle->claimed.erase(interface_number);
    // On an unplugged device the claim is still released, but NO_DEVICE is returned.
    return d.present ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_set_interface_alt_setting(libusb_device_handle* handle, int, int) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return checkedHandle(s, handle) ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_clear_halt(libusb_device_handle* handle, unsigned char) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return checkedHandle(s, handle) ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_reset_device(libusb_device_handle* handle) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return checkedHandle(s, handle) ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t desc_index, unsigned char* data,
                                       int length) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!checkedHandle(s, handle) || data == nullptr || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    const VDevice& d = *handle->dev;
    if (!d.present) return LIBUSB_ERROR_NO_DEVICE;
    // Index 4 reads the interface string and 1 to 3 the device strings; any other index stalls
    // with PIPE.
    if (desc_index < 1 || desc_index > kInterfaceStringIndex) return LIBUSB_ERROR_PIPE;
    const auto& text = desc_index == kInterfaceStringIndex ? d.interfaceString : d.strings[desc_index - 1];
    if (!text) return LIBUSB_ERROR_PIPE;
    // Copies at most length - 1 bytes so that the NUL always fits; a 20-character string into an
    // 8-byte buffer gives 7 bytes and returns 7.
    const int n = std::min<int>(static_cast<int>(text->size()), length - 1);
    std::memcpy(data, text->data(), static_cast<std::size_t>(n));
    data[n] = 0;
    // In overlong mode the copy stays bounded the same way; only the returned count exceeds the
    // buffer.
    return d.stringOverlong ? length + 16 : n;
}

// --- libusb: transfers -------------------------------------------------------

int libusb_interrupt_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                              int* transferred, unsigned int timeout) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mu);
    if (transferred != nullptr) *transferred = 0;
    if (!checkedHandle(s, handle)) return LIBUSB_ERROR_INVALID_PARAM;
    auto dev = handle->dev;
    const int direction = (endpoint & LIBUSB_ENDPOINT_IN) ? YKUSBDOUBLE_IN : YKUSBDOUBLE_OUT;
    const std::size_t at = logAttempt(*dev, direction, length, timeout);
    // The entry was appended under this same lock, so it exists here.
    entryAt(*dev, at)->info.endpoint = endpoint;
    int rc;
    int count = 0;
    if (!dev->present) {
        rc = LIBUSB_ERROR_NO_DEVICE;
    } else if (dev->mode != YKUSBDOUBLE_MODE_INTERRUPT || (endpoint != kOutEndpoint && endpoint != kInEndpoint) ||
               handle->claimed.empty()) {
        // Reached when the device is not in interrupt mode, the endpoint is neither kOutEndpoint
        // nor kInEndpoint, or this handle has claimed no interface at all (any number will do).
        ++s.misuse;
        rc = LIBUSB_ERROR_NOT_FOUND;  // no such endpoint, or its interface is not claimed
    } else if (direction == YKUSBDOUBLE_OUT) {
        rc = outReport(lock, dev, at, data, length, count);
    } else {
        rc = inReport(lock, dev, at, data, length, timeout, count);
    }
    logResult(*dev, at, rc, count);
    if (transferred != nullptr) *transferred = count;
    return rc;
}

int libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type, uint8_t bRequest, uint16_t wValue,
                            uint16_t wIndex, unsigned char* data, uint16_t wLength, unsigned int timeout) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mu);
    if (!checkedHandle(s, handle)) return LIBUSB_ERROR_INVALID_PARAM;
    auto dev = handle->dev;
    const int direction = (request_type & LIBUSB_ENDPOINT_IN) ? YKUSBDOUBLE_IN : YKUSBDOUBLE_OUT;
    const std::size_t at = logAttempt(*dev, direction, wLength, timeout);
    LogEntry& e = *entryAt(*dev, at);
    e.info.control = 1;
    e.info.request_type = request_type;
    e.info.request = bRequest;
    e.info.value = wValue;
    e.info.index = wIndex;
    // The HID class SET_REPORT and GET_REPORT requests; every other request is stalled below.
    const bool setReport = request_type == 0x21 && bRequest == 0x09;
    const bool getReport = request_type == 0xA1 && bRequest == 0x01;
    int rc;
    int count = 0;
    if (!dev->present) {
        rc = LIBUSB_ERROR_NO_DEVICE;
    } else if ((!setReport && !getReport) || wValue != kFeatureValue || dev->mode != YKUSBDOUBLE_MODE_FEATURE ||
               !interfaceClaimedBy(*dev, handle, wIndex)) {
        // wIndex is the interface number, which this very handle must have claimed.
        ++s.misuse;
        // A stalled SET_REPORT still records the data it carried.
        if (setReport) logData(*dev, at, data, wLength);
        rc = LIBUSB_ERROR_PIPE;  // the device stalls requests it does not know
    } else if (setReport) {
        rc = outReport(lock, dev, at, data, wLength, count);
    } else {
        rc = inReport(lock, dev, at, data, wLength, timeout, count);
    }
    // On success a control transfer returns the byte count, not 0, and the log records the same
    // count.
    if (rc == 0) rc = count;
    logResult(*dev, at, rc, rc >= 0 ? rc : 0);
    return rc;
}

// --- control interface -------------------------------------------------------

void ykusbdouble_reset(void) {
    // Devices are marked absent before the list is cleared, so open handles and waiting transfers
    // see NO_DEVICE. Contexts, handles, lists, descriptors and the default-context count are kept,
    // and the environment devices are not loaded again.
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    for (auto& d : s.devices) {
        d->present = false;
        d->input.clear();
    }
    s.devices.clear();
    s.failInits = 0;
    s.misuse = 0;
    s.inits = 0;
    s.inputArrived.notify_all();
}

int ykusbdouble_add_device(uint16_t vendor, uint16_t product, const char* serial) {
    auto d = makeDevice(vendor, product, serial);
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.devices.push_back(std::move(d));
    // Devices are only appended, so indices stay fixed until a reset, after which they start again
    // at 0.
    return static_cast<int>(s.devices.size() - 1);
}

int ykusbdouble_device_count(void) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return static_cast<int>(s.devices.size());
}

void ykusbdouble_unplug(int device) {
    withDevice(device, [](VDevice& d) {
        d.present = false;
        d.input.clear();
        // Waiting IN transfers wake and return NO_DEVICE.
        state().inputArrived.notify_all();
    });
}

void ykusbdouble_set_device_class(int device, uint8_t device_class) {
    withDevice(device, [&](VDevice& d) { d.deviceClass = device_class; });
}

void ykusbdouble_set_descriptor_fails(int device, int fails) {
    withDevice(device, [&](VDevice& d) { d.descriptorFails = fails != 0; });
}

void ykusbdouble_set_open_fails(int device, int fails) {
    withDevice(device, [&](VDevice& d) { d.openFails = fails != 0; });
}

void ykusbdouble_set_config_fails(int device, int fails) {
    withDevice(device, [&](VDevice& d) { d.configFails = fails != 0; });
}

void ykusbdouble_clear_interfaces(int device) {
    withDevice(device, [](VDevice& d) { d.interfaces.clear(); });
}

void ykusbdouble_add_interface(int device, uint8_t number, uint8_t interface_class, uint8_t protocol) {
    withDevice(device, [&](VDevice& d) {
        AltSetting a;
        a.number = number;
        a.cls = interface_class;
        a.protocol = protocol;
        // Each call adds a new interface with a single alternate setting.
        d.interfaces.push_back({a});
    });
}

void ykusbdouble_add_alt_setting(int device, uint8_t interface_class, uint8_t protocol) {
    withDevice(device, [&](VDevice& d) {
        if (d.interfaces.empty()) return;
        // The new setting copies the interface number of the last one, and its alternate number is
        // its position: the second setting gets 1.
        AltSetting a = d.interfaces.back().back();
        a.alternate = static_cast<std::uint8_t>(d.interfaces.back().size());
        a.cls = interface_class;
        a.protocol = protocol;
        d.interfaces.back().push_back(a);
    });
}

void ykusbdouble_set_string(int device, int index, const char* text) {
    // Only indices 1 to 3 are accepted; the interface string has its own setter.
    if (index < 1 || index > 3) return;
    withDevice(device, [&](VDevice& d) {
        if (text == nullptr) d.strings[index - 1].reset();
        else d.strings[index - 1] = std::string(text);
    });
}

void ykusbdouble_set_interface_string(int device, const char* text) {
    withDevice(device, [&](VDevice& d) { applyInterfaceString(d, text); });
}

void ykusbdouble_set_string_overlong(int device, int overlong) {
    withDevice(device, [&](VDevice& d) { d.stringOverlong = overlong != 0; });
}

void ykusbdouble_set_kernel_driver(int device, int bound, int detach_fails) {
    withDevice(device, [&](VDevice& d) {
        d.kernelDriver = bound != 0;
        d.detachFails = detach_fails != 0;
    });
}

int ykusbdouble_kernel_driver_bound(int device) {
    int bound = -1;
    withDevice(device, [&](VDevice& d) { bound = d.kernelDriver ? 1 : 0; });
    return bound;
}

void ykusbdouble_set_claimed_elsewhere(int device, int claimed) {
    withDevice(device, [&](VDevice& d) { d.claimedElsewhere = claimed != 0; });
}

void ykusbdouble_set_mode(int device, int mode) {
    withDevice(device, [&](VDevice& d) {
        // Any value other than interrupt mode gives feature mode.
        d.mode = mode == YKUSBDOUBLE_MODE_INTERRUPT ? YKUSBDOUBLE_MODE_INTERRUPT : YKUSBDOUBLE_MODE_FEATURE;
    });
}

void ykusbdouble_fail_init(int count) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.failInits = std::max(count, 0);
}

void ykusbdouble_fail_transfer(int device, int direction, int report, int fault, int attempts) {
    withDevice(device, [&](VDevice& d) {
        Fault f;
        // Any direction other than IN arms an OUT fault.
        f.direction = direction == YKUSBDOUBLE_IN ? YKUSBDOUBLE_IN : YKUSBDOUBLE_OUT;
        f.report = report;
        f.kind = fault;
        f.remaining = attempts;
        d.faults.push_back(f);
    });
}

void ykusbdouble_queue_input(int device, const uint8_t* bytes, size_t n) {
    // A null buffer is accepted only with n = 0, which queues nothing.
    if (bytes == nullptr && n > 0) return;
    // Queued input bypasses the core and is ready now, apart from the report delay.
    withDevice(device, [&](VDevice& d) { queueReports(state(), d, Bytes(bytes, bytes + n), Clock::now()); });
}

void ykusbdouble_set_report_delay(int device, unsigned delay_ms) {
    withDevice(device, [&](VDevice& d) { d.reportDelay = std::chrono::milliseconds(delay_ms); });
}

void ykusbdouble_set_core_enabled(int device, int enabled) {
    withDevice(device, [&](VDevice& d) { d.coreEnabled = enabled != 0; });
}

int ykusbdouble_pending_reports(int device) {
    int n = -1;
    withDevice(device, [&](VDevice& d) { n = static_cast<int>(d.input.size()); });
    return n;
}

void* ykusbdouble_device_core(int device) {
    void* core = nullptr;
    // The pointer is owned by the device's shared_ptr; this call does not keep it alive.
    withDevice(device, [&](VDevice& d) { core = d.core.get(); });
    return core;
}

void* ykusbdouble_ykdp_core(int device) {
    void* core = nullptr;
    // nullptr unless the interface string names the YKDP family.
    withDevice(device, [&](VDevice& d) { core = d.ykdp.get(); });
    return core;
}

int ykusbdouble_transfer_count(int device) {
    int n = -1;
    withDevice(device, [&](VDevice& d) { n = static_cast<int>(d.log.size()); });
    return n;
}

int ykusbdouble_get_transfer(int device, int i, struct ykusbdouble_transfer* info, uint8_t* data,
                                             size_t capacity) {
    int n = -1;
    withDevice(device, [&](VDevice& d) {
        if (i < 0 || static_cast<std::size_t>(i) >= d.log.size()) return;
        const LogEntry& e = d.log[static_cast<std::size_t>(i)];
        if (info != nullptr) *info = e.info;
        // Copies at most capacity bytes but returns the full logged size, so a return above
        // capacity means the copy was cut.
        if (data != nullptr && !e.data.empty()) std::memcpy(data, e.data.data(), std::min(capacity, e.data.size()));
        n = static_cast<int>(e.data.size());
    });
    return n;
}

int ykusbdouble_report_count(int device, int direction) {
    int n = -1;
    // Any direction other than IN reads the OUT count.
    withDevice(device, [&](VDevice& d) { n = d.completed[direction == YKUSBDOUBLE_IN ? 1 : 0]; });
    return n;
}

void ykusbdouble_clear_log(int device) {
    // Clearing the log leaves completed alone, so report numbers in later entries carry on.
    withDevice(device, [](VDevice& d) { d.log.clear(); });
}

void ykusbdouble_get_stats(struct ykusbdouble_stats* stats) {
    if (stats == nullptr) return;
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    stats->contexts = static_cast<int>(s.contexts.size());
    stats->default_context = s.defaultUsers;
    stats->open_handles = static_cast<int>(s.handles.size());
    stats->device_lists = static_cast<int>(s.lists.size());
    stats->config_descriptors = static_cast<int>(s.configs.size());
    int claimed = 0;
    // Sums the claims held by open handles across all devices.
    for (auto* h : s.handles) claimed += static_cast<int>(h->claimed.size());
    stats->claimed_interfaces = claimed;
    stats->misuse = s.misuse;
    stats->inits = s.inits;
}

}  // extern "C"
