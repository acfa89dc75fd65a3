#include "port/UsbReaderLinux.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "port/UsbDevices.h"
#include "util/Clock.h"
#include "util/ErrorCodes.h"

namespace yk::reader::readerimpl {

namespace {

struct UsbId {
    std::uint16_t vendor;
    std::uint16_t product;
};

// Vendor/product pairs of the readers this port drives, in search order.
constexpr std::array<UsbId, 2> kAcceptedIds{{{0x10C4, 0x82CD}, {0x0483, 0x594B}}};
// This id pair works with interrupt reports; every other one with feature reports.
constexpr UsbId kInterruptModeId{0x0483, 0x594B};

// Manufacturer strings of the readers the device list reports.
const std::array<std::wstring, 4> kAcceptedManufacturers{
    L"Veltrosa", L"Tarnwick Lund", L"TRIM", L"V&Q Tech"};

constexpr std::uint8_t kHidClass = 3;
constexpr std::uint8_t kHidProtocolNone = 0;

constexpr unsigned char kEndpointOut = LIBUSB_ENDPOINT_OUT;  // | endpoint number
constexpr unsigned char kEndpointIn = LIBUSB_ENDPOINT_IN;

constexpr std::uint8_t kInterruptReportId = 2;
constexpr std::size_t kInterruptPayload = 63;
constexpr std::uint8_t kFeatureReportId = 6;
constexpr std::size_t kFeaturePayload = 254;

constexpr std::uint8_t kSetReportType = 0x21;  // class, interface, host to device
constexpr std::uint8_t kGetReportType = 0xA1;  // class, interface, device to host
constexpr std::uint8_t kSetReport = 0x09;
constexpr std::uint8_t kGetReport = 0x01;
constexpr std::uint16_t kFeatureReportValue = 0x0300 | kFeatureReportId;

constexpr std::uint8_t kFillByte = 0xFF;

// Largest string descriptor text read for the device list.
constexpr int kStringLength = 255;

// Draining the device after an interrupted exchange: how long to wait for
// each report still queued there, and how many bytes to take at most (the
// longest answer a reader sends: a 16-bit body length plus its framing).
constexpr unsigned int kDrainWaitMs = 20;
constexpr std::size_t kDrainLimitBytes = 0x10000 + 16;

bool isAccepted(std::uint16_t vendor, std::uint16_t product) {
    return std::any_of(kAcceptedIds.begin(), kAcceptedIds.end(), [&](const UsbId& id) {
        return id.vendor == vendor && id.product == product;
    });
}

struct DeviceListDeleter {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListDeleter>;

struct ConfigDeleter {
    void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};
using ConfigDescriptor = std::unique_ptr<libusb_config_descriptor, ConfigDeleter>;

struct HandleCloser {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using DeviceHandle = std::unique_ptr<libusb_device_handle, HandleCloser>;

// A device the USB ports count: an accepted id pair, its class given per
// interface, and libusb opens it. Its open handle (the descriptor filled
// in), or none for any other device. USBn is the n-th of these in
// device-list order.
DeviceHandle openCandidate(libusb_device* device, libusb_device_descriptor& descriptor) {
    if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
        descriptor.bDeviceClass != LIBUSB_CLASS_PER_INTERFACE ||
        !isAccepted(descriptor.idVendor, descriptor.idProduct)) {
        return nullptr;
    }
    libusb_device_handle* rawHandle = nullptr;
    if (libusb_open(device, &rawHandle) != 0 || rawHandle == nullptr) {
        return nullptr;
    }
    return DeviceHandle(rawHandle);
}

// Shuts the default context down when the device list is done with it.
struct DefaultContext {
    bool ready = libusb_init(nullptr) == 0;
    ~DefaultContext() {
        if (ready) {
            libusb_exit(nullptr);
        }
    }
    DefaultContext() = default;
    DefaultContext(const DefaultContext&) = delete;
    DefaultContext& operator=(const DefaultContext&) = delete;
};

// The number of the first interface setting (interfaces in order, each
// with its alternate settings in order) that is a HID interface without a
// boot protocol; -1 when there is none.
// The HID interface's number, and the index of its string descriptor (0:
// none).
int findHidInterface(const libusb_config_descriptor& config, std::uint8_t& stringIndex) {
    if (config.interface == nullptr) {
        return -1;
    }
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& iface = config.interface[i];
        if (iface.altsetting == nullptr) {
            continue;
        }
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = iface.altsetting[a];
            if (setting.bInterfaceClass == kHidClass && setting.bInterfaceProtocol == kHidProtocolNone) {
                stringIndex = setting.iInterface;
                return setting.bInterfaceNumber;
            }
        }
    }
    return -1;
}

// Library code for a libusb transfer failure. Pipe errors (and, when
// receiving, I/O errors) are retried; reaching here with one means it
// persisted until the time was up.
int transferError(int rc, bool receiving) {
    switch (rc) {
        case LIBUSB_ERROR_TIMEOUT:
        case LIBUSB_ERROR_PIPE:
            return err::TIMEOUT;
        case LIBUSB_ERROR_IO:
            return receiving ? err::TIMEOUT : err::PORT_IO;
        case LIBUSB_ERROR_NO_DEVICE:
            return err::NOT_CONNECTED;
        default:
            return err::PORT_IO;
    }
}

// libusb takes a timeout of 0 as "wait forever"; an exhausted budget still
// gets one short attempt instead.
unsigned int attemptTimeout(std::int64_t budgetMs, std::int64_t spentMs) {
    const std::int64_t left = budgetMs - spentMs;
    return left < 1 ? 1u : static_cast<unsigned int>(std::min<std::int64_t>(left, 0x7FFFFFFF));
}

// Reads one ASCII string descriptor; false when it cannot be read or the
// reported length does not fit the buffer.
bool readString(libusb_device_handle* handle, std::uint8_t index, std::wstring& text) {
    std::array<unsigned char, kStringLength + 1> buffer{};
    const int n = libusb_get_string_descriptor_ascii(handle, index, buffer.data(), kStringLength);
    if (n < 0 || n > kStringLength) {
        return false;
    }
    text.assign(buffer.begin(), buffer.begin() + n);
    return true;
}

// The protocol family an interface string names: a decimal number of at
// most 9 digits; 0 for no string, an unreadable one or any other text.
int interfaceFamily(libusb_device_handle* handle, std::uint8_t index) {
    std::wstring text;
    if (index == 0 || !readString(handle, index, text) || text.empty() || text.size() > 9) {
        return 0;
    }
    int family = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return 0;
        }
        family = family * 10 + (c - L'0');
    }
    return family;
}

}  // namespace

void UsbReaderLinux::ContextDeleter::operator()(libusb_context* context) const {
    libusb_exit(context);
}

void UsbReaderLinux::HandleDeleter::operator()(libusb_device_handle* handle) const {
    libusb_close(handle);
}

UsbReaderLinux::UsbReaderLinux() : ReaderUsb() {}

UsbReaderLinux::UsbReaderLinux(std::string portName, std::string portParameters)
    : ReaderUsb(std::move(portName), std::move(portParameters)) {}

UsbReaderLinux::~UsbReaderLinux() {
    if (isOpen()) {
        close();
    }
}

std::size_t UsbReaderLinux::payloadSize() const {
    return transferMode_ == kInterruptMode ? kInterruptPayload : kFeaturePayload;
}

int UsbReaderLinux::open() {
    if (isOpen()) {
        close();
    }
    pendingInput_.clear();
    if (!context_) {
        libusb_context* context = nullptr;
        if (libusb_init(&context) != 0 || context == nullptr) {
            return err::PORT_INIT;
        }
        context_.reset(context);
    }
    const int result = openDevice();
    if (result < 0) {
        device_.reset();
        context_.reset();
    }
    return result;
}

int UsbReaderLinux::openDevice() {
    libusb_device** rawList = nullptr;
    const ssize_t count = libusb_get_device_list(context_.get(), &rawList);
    DeviceList list(rawList);
    if (count <= 0 || rawList == nullptr) {
        return err::NOT_CONNECTED;
    }

    int candidate = 0;
    for (ssize_t i = 0; i < count && rawList[i] != nullptr; ++i) {
        libusb_device* device = rawList[i];
        libusb_device_descriptor descriptor{};
        DeviceHandle handle = openCandidate(device, descriptor);
        if (!handle) {
            continue;
        }
        libusb_device_handle* rawHandle = handle.get();
        ++candidate;
        if (usbIndex_ >= 1 && candidate != usbIndex_) {
            continue;
        }

        libusb_config_descriptor* rawConfig = nullptr;
        const bool haveConfig =
            libusb_get_active_config_descriptor(device, &rawConfig) == 0 && rawConfig != nullptr;
        ConfigDescriptor config(haveConfig ? rawConfig : nullptr);
        std::uint8_t interfaceString = 0;
        const int iface = haveConfig ? findHidInterface(*config, interfaceString) : -1;
        if (iface < 0) {
            if (usbIndex_ >= 1) {
                break;  // the wanted candidate is unusable; later ones carry other numbers
            }
            continue;
        }
        if (libusb_kernel_driver_active(rawHandle, iface) == 1 &&
            libusb_detach_kernel_driver(rawHandle, iface) != 0) {
            return err::PORT_INIT;
        }
        if (libusb_claim_interface(rawHandle, iface) != 0) {
            return err::PORT_INIT;
        }
        config.reset();

        interfaceNumber_ = iface;
        endpoint_ = 1;
        transferMode_ = descriptor.idVendor == kInterruptModeId.vendor &&
                                descriptor.idProduct == kInterruptModeId.product
                            ? kInterruptMode
                            : kFeatureMode;
        // The interface string names the reader's protocol family when it
        // is a decimal number; YKDP readers speak in feature reports.
        setFamilyNumber(interfaceFamily(rawHandle, interfaceString));
        if (familyNumber() != 0) {
            transferMode_ = kFeatureMode;
        }
        if (!takeHandle(rawHandle)) {
            // Every handle value is in use by an open port.
            libusb_release_interface(rawHandle, iface);
            return err::PORT_INIT;
        }
        device_.reset(handle.release());
        return err::OK;
    }
    return err::NOT_CONNECTED;
}

int UsbReaderLinux::close() {
    if (!isOpen()) {
        return err::PORT_NOT_OPEN;
    }
    if (device_) {
        // Whoever opens the device next must not find our leftovers.
        if (inputMayBeStale_) {
            drainDevice();
        }
        libusb_release_interface(device_.get(), interfaceNumber_);
    }
    device_.reset();
    context_.reset();
    pendingInput_.clear();
    inputMayBeStale_ = false;
    dropHandle();
    return err::OK;
}

int UsbReaderLinux::transferOnce(bool receiving, std::uint8_t* report, std::size_t size, unsigned int waitMs,
                                 int& transferred) {
    transferred = 0;
    if (transferMode_ == kInterruptMode) {
        const unsigned char endpoint = (receiving ? kEndpointIn : kEndpointOut) | endpoint_;
        return libusb_interrupt_transfer(device_.get(), endpoint, report, static_cast<int>(size), &transferred,
                                         waitMs);
    }
    const int rc = libusb_control_transfer(device_.get(), receiving ? kGetReportType : kSetReportType,
                                          receiving ? kGetReport : kSetReport, kFeatureReportValue,
                                          static_cast<std::uint16_t>(interfaceNumber_), report,
                                          static_cast<std::uint16_t>(size), waitMs);
    if (rc < 0) {
        return rc;
    }
    transferred = rc;
    return 0;
}

int UsbReaderLinux::moveReport(bool receiving, std::uint8_t* report, std::size_t size, std::int64_t start,
                               std::int64_t budgetMs) {
    for (;;) {
        int transferred = 0;
        const int rc = transferOnce(receiving, report, size, attemptTimeout(budgetMs, util::monotonicMs() - start),
                                    transferred);
        if (rc == 0) {
            // Only a complete report counts: a shorter one was not all sent,
            // or would leave bytes in the buffer that the device never sent;
            // a longer count than asked for cannot be trusted.
            return transferred == static_cast<int>(size) ? err::OK : err::PORT_IO;
        }
        const bool retried = rc == LIBUSB_ERROR_PIPE || (receiving && rc == LIBUSB_ERROR_IO);
        if (retried && util::monotonicMs() - start < budgetMs) {
            util::sleepMs(1);
            continue;
        }
        return transferError(rc, receiving);
    }
}

void UsbReaderLinux::drainDevice() {
    inputMayBeStale_ = false;
    if (!device_) {
        return;
    }
    const std::size_t payload = payloadSize();
    const std::size_t limit = (kDrainLimitBytes + payload - 1) / payload;
    std::array<std::uint8_t, kFeaturePayload + 1> report{};
    for (std::size_t taken = 0; taken < limit; ++taken) {
        int transferred = 0;
        if (transferOnce(true, report.data(), payload + 1, kDrainWaitMs, transferred) != 0 || transferred <= 0) {
            return;  // nothing more queued (or the device is gone)
        }
    }
}

int UsbReaderLinux::write(const Bytes& data) {
    if (!device_) {
        return err::PORT_NOT_OPEN;
    }
    const std::size_t payload = payloadSize();
    const std::uint8_t reportId = transferMode_ == kInterruptMode ? kInterruptReportId : kFeatureReportId;
    std::array<std::uint8_t, kFeaturePayload + 1> report{};
    for (std::size_t offset = 0; offset < data.size(); offset += payload) {
        const std::size_t chunk = std::min(payload, data.size() - offset);
        report[0] = reportId;
        std::fill(report.begin() + 1, report.begin() + 1 + payload, kFillByte);
        std::memcpy(report.data() + 1, data.data() + offset, chunk);
        // Each report has the whole port timeout.
        const int rc = moveReport(false, report.data(), payload + 1, util::monotonicMs(), timeoutMs_);
        if (rc != err::OK) {
            // The device may answer a request it got only in part, or got
            // whole although the transfer failed.
            inputMayBeStale_ = true;
            return rc;
        }
    }
    return err::OK;
}

int UsbReaderLinux::read(Bytes& out, std::size_t n, int timeoutMs) {
    out.clear();
    if (pendingInput_.size() < n) {
        if (!device_) {
            return err::PORT_NOT_OPEN;
        }
        // One budget for the whole read, however many reports it takes and
        // however they trickle in: the port timeout for interrupt reports,
        // the caller's timeout for feature reports.
        const std::int64_t start = util::monotonicMs();
        const std::int64_t budget = transferMode_ == kInterruptMode ? timeoutMs_ : timeoutMs;
        const std::size_t payload = payloadSize();
        std::array<std::uint8_t, kFeaturePayload + 1> report{};
        while (pendingInput_.size() < n) {
            const int rc = moveReport(true, report.data(), payload + 1, start, budget);
            if (rc != err::OK) {
                // The rest of this answer (or all of it, late) may still
                // come: the next flush drains it.
                inputMayBeStale_ = true;
                return rc;
            }
            pendingInput_.insert(pendingInput_.end(), report.begin() + 1, report.begin() + 1 + payload);
        }
    }
    out.assign(pendingInput_.begin(), pendingInput_.begin() + static_cast<std::ptrdiff_t>(n));
    pendingInput_.erase(pendingInput_.begin(), pendingInput_.begin() + static_cast<std::ptrdiff_t>(n));
    return err::OK;
}

int UsbReaderLinux::flush() {
    pendingInput_.clear();
    if (inputMayBeStale_) {
        drainDevice();
    }
    return err::OK;
}

std::vector<std::wstring> usbReaderSerialNumbers() { return UsbReaderLinux::listSerialNumbers(); }

int usbReaderNumberAt(int bus, int address) { return UsbReaderLinux::numberAt(bus, address); }

int UsbReaderLinux::numberAt(int bus, int address) {
    DefaultContext context;
    if (!context.ready) {
        return 0;
    }
    libusb_device** rawList = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &rawList);
    DeviceList list(rawList);
    if (count <= 0 || rawList == nullptr) {
        return 0;
    }
    int candidate = 0;
    for (ssize_t i = 0; i < count && rawList[i] != nullptr; ++i) {
        libusb_device_descriptor descriptor{};
        if (!openCandidate(rawList[i], descriptor)) {
            continue;
        }
        ++candidate;
        if (libusb_get_bus_number(rawList[i]) == bus && libusb_get_device_address(rawList[i]) == address) {
            return candidate;
        }
    }
    return 0;
}

std::vector<std::wstring> UsbReaderLinux::listSerialNumbers() {
    std::vector<std::wstring> serials;
    DefaultContext context;
    if (!context.ready) {
        return serials;
    }
    libusb_device** rawList = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &rawList);
    DeviceList list(rawList);
    if (count <= 0 || rawList == nullptr) {
        return serials;
    }
    for (ssize_t i = 0; i < count && rawList[i] != nullptr; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(rawList[i], &descriptor) != 0 ||
            !isAccepted(descriptor.idVendor, descriptor.idProduct)) {
            continue;
        }
        libusb_device_handle* rawHandle = nullptr;
        if (libusb_open(rawList[i], &rawHandle) != 0 || rawHandle == nullptr) {
            continue;
        }
        DeviceHandle handle(rawHandle);
        std::wstring manufacturer;
        std::wstring product;
        if (!readString(rawHandle, 1, manufacturer) || !readString(rawHandle, 2, product)) {
            continue;
        }
        std::wstring serial;
        if (!readString(rawHandle, 3, serial)) {
            serial.clear();
        }
        if (std::find(kAcceptedManufacturers.begin(), kAcceptedManufacturers.end(), manufacturer) !=
            kAcceptedManufacturers.end()) {
            serials.push_back(std::move(serial));
        }
    }
    return serials;
}

}  // namespace yk::reader::readerimpl
