// UsbReaderLinux against the libusb double: report framing, pending input,
// device search, interface selection, kernel driver, result codes and
// retries, and the device list.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UsbDoubleControl.h"
#include "UsbDoublePreload.h"
#include "VirtualReader.h"
#include "port/PortHandles.h"
#include "port/UsbReaderLinux.h"
#include "util/ErrorCodes.h"

using yk::Bytes;
using yk::reader::readerimpl::UsbReaderLinux;
namespace handles = yk::reader::readerimpl::handles;

namespace {

struct Ids {
    std::uint16_t vendor;
    std::uint16_t product;
};
// This id pair makes the port use interrupt reports: 63 payload bytes, id 2, endpoints 0x01 and
// 0x81.
constexpr Ids kInterruptIds{0x0483, 0x594B};
// This id pair makes the port use feature reports: 254 payload bytes, id 6, sent by control
// transfer.
constexpr Ids kFeatureIds{0x10C4, 0x82CD};

struct Transfer {
    // Transfer details as the double logged them (direction, control flag, endpoint or request
    // fields, timeout, report number), together with the bytes moved.
    ykusbdouble_transfer info{};
    Bytes data;
};

std::vector<Transfer> transfers(int device) {
    std::vector<Transfer> all;
    const int n = ykusbdouble_transfer_count(device);
    for (int i = 0; i < n; ++i) {
        Transfer t;
        // 512 bytes is room for any single report here, the largest being 255. A negative length
        // from the double leaves the data empty.
        t.data.resize(512);
        const int len = ykusbdouble_get_transfer(device, i, &t.info, t.data.data(), t.data.size());
        t.data.resize(len < 0 ? 0 : static_cast<std::size_t>(len));
        all.push_back(t);
    }
    return all;
}

Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
    // Bytes seed + 7i + 1, wrapping at 256: for example 1, 8, 15 for seed 0. Neighbouring bytes
    // always differ, so a lost or doubled byte shows.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + 1);
    }
    return b;
}

int addDevice(Ids ids, const char* serial = "SN") {
    // Returns the double's index for the device, which the other ykusbdouble calls take.
    return ykusbdouble_add_device(ids.vendor, ids.product, serial);
}

std::int64_t nowMs() {
    // Steady clock, so the elapsed-time checks are not affected by wall-clock changes.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class UsbReaderLinuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ykusbdouble::inFront()) << "libusb calls do not reach the double";
        // Every test starts with no devices and clean counters in the double.
        ykusbdouble_reset();
    }

    // Every test leaves no libusb resource behind and keeps to the libusb
    // rules (no unknown handles, no transfer on an unclaimed interface, no
    // malformed report).
    void TearDown() override {
        // Each resource counter must be back to zero: every context, list, descriptor, handle and
        // claim the port took must have been given back.
        ykusbdouble_stats s{};
        ykusbdouble_get_stats(&s);
        EXPECT_EQ(s.contexts, 0);
        EXPECT_EQ(s.default_context, 0);
        EXPECT_EQ(s.open_handles, 0);
        EXPECT_EQ(s.device_lists, 0);
        EXPECT_EQ(s.config_descriptors, 0);
        EXPECT_EQ(s.claimed_interfaces, 0);
        EXPECT_EQ(s.misuse, 0);
    }
};

// --- report framing ---------------------------------------------------------

TEST_F(UsbReaderLinuxTest, InterruptWriteOfTenBytesIsOnePaddedReportToEndpointOne) {
    const int dev = addDevice(kInterruptIds);
    UsbReaderLinux port("USB", "");
    ASSERT_EQ(port.open(), 0);
    EXPECT_EQ(port.transferMode(), UsbReaderLinux::kInterruptMode);
    // Ten data bytes plus the id byte plus 53 fill bytes (0xFF) make one 64-byte report.
    const Bytes data = pattern(10);
    ASSERT_EQ(port.write(data), 0);

    const auto log = transfers(dev);
    ASSERT_EQ(log.size(), 1u);
    // control 0 marks an interrupt transfer rather than a control transfer.
    EXPECT_EQ(log[0].info.control, 0);
    EXPECT_EQ(log[0].info.endpoint, 0x01u);
    EXPECT_EQ(log[0].info.length, 64);
    Bytes expected{0x02};
    expected.insert(expected.end(), data.begin(), data.end());
    expected.insert(expected.end(), 53, 0xFF);
    EXPECT_EQ(log[0].data, expected);
}

struct WriteCase {
    Ids ids;
    std::size_t bytes;
    std::size_t reports;
};

TEST_F(UsbReaderLinuxTest, WriteCutsDataIntoReportsOfTheDeviceKind) {
    // Report count is the byte count divided by the payload, rounded up, with zero bytes sending
    // nothing. Examples: 255 feature bytes need 2 reports (254 + 1), and 190 interrupt bytes need
    // 4 (3 × 63 = 189 plus 1).
    const WriteCase cases[] = {
        {kFeatureIds, 254, 1}, {kFeatureIds, 255, 2},   {kFeatureIds, 508, 2}, {kFeatureIds, 1, 1},
        {kFeatureIds, 0, 0},   {kInterruptIds, 63, 1}, {kInterruptIds, 64, 2}, {kInterruptIds, 190, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ids.vendor << ":" << c.ids.product << std::dec << " "
                                        << c.bytes << " bytes");
        ykusbdouble_reset();
        const int dev = addDevice(c.ids);
        // The HID interface is not the first one, so the feature reports
        // must address interface 2.
        ykusbdouble_clear_interfaces(dev);
        // Arguments are interface number, class and protocol: class 8 on interface 0 is not HID,
        // so class 3 (HID) on interface 2 is the one claimed.
        ykusbdouble_add_interface(dev, 0, 8, 0);
        ykusbdouble_add_interface(dev, 2, 3, 0);
        // The device core is switched off, so written bytes get no answer and the log holds only
        // the writes.
        ykusbdouble_set_core_enabled(dev, 0);
        UsbReaderLinux port("USB", "");
        ASSERT_EQ(port.open(), 0);
        const bool interrupt = c.ids.vendor == kInterruptIds.vendor;
        const std::size_t payload = interrupt ? 63 : 254;
        const Bytes data = pattern(c.bytes);
        ASSERT_EQ(port.write(data), 0);

        const auto log = transfers(dev);
        ASSERT_EQ(log.size(), c.reports);
        Bytes payloads;
        for (const auto& t : log) {
            EXPECT_EQ(t.info.direction, YKUSBDOUBLE_OUT);
            // Every report is sent at full length whatever the data size.
            ASSERT_EQ(t.data.size(), payload + 1);
            if (interrupt) {
                EXPECT_EQ(t.info.control, 0);
                EXPECT_EQ(t.info.endpoint, 0x01u);
                EXPECT_EQ(t.data[0], 0x02);
            } else {
                EXPECT_EQ(t.info.control, 1);
                EXPECT_EQ(t.info.request_type, 0x21u);
                EXPECT_EQ(t.info.request, 0x09u);
                EXPECT_EQ(t.info.value, 0x0306u);
                // wIndex carries the claimed interface number, 2 here, not 0.
                EXPECT_EQ(t.info.index, 2u);
                EXPECT_EQ(t.data[0], 0x06);
            }
            payloads.insert(payloads.end(), t.data.begin() + 1, t.data.end());
        }
        Bytes expected = data;
        // The last report is filled with 0xFF. Example: 255 bytes become 508 payload bytes, 253 of
        // them fill.
        expected.resize(c.reports * payload, 0xFF);
        EXPECT_EQ(payloads, expected);
    }
}

TEST_F(UsbReaderLinuxTest, InterruptReadTakesWholeReportsFromEndpointEightyOne) {
    const int dev = addDevice(kInterruptIds);
    ykusbdouble_set_core_enabled(dev, 0);
    const Bytes input = pattern(100, 3);
    // With the core off, queued input is what the device returns report by report, with 0xFF
    // filling out the last report.
    ykusbdouble_queue_input(dev, input.data(), input.size());
    UsbReaderLinux port("USB", "");
    ASSERT_EQ(port.open(), 0);

    Bytes out;
    // Reports are read whole: 100 bytes need two 63-byte reports (126 bytes), so 26 are left over.
    ASSERT_EQ(port.read(out, 100, 1000), 0);
    EXPECT_EQ(out, input);
    // Two reports of 63 payload bytes: the 26 fill bytes stay pending.
    EXPECT_EQ(port.pendingInputSize(), 26u);
    const auto log = transfers(dev);
    ASSERT_EQ(log.size(), 2u);
    for (const auto& t : log) {
        EXPECT_EQ(t.info.endpoint, 0x81u);
        EXPECT_EQ(t.info.length, 64);
    }
    // Served from the 26 pending bytes, which are the 0xFF fill of the second report; the transfer
    // count stays at 2.
    ASSERT_EQ(port.read(out, 26, 1000), 0);
    EXPECT_EQ(out, Bytes(26, 0xFF));
    EXPECT_EQ(ykusbdouble_transfer_count(dev), 2);
}

TEST_F(UsbReaderLinuxTest, FeatureReadKeepsSurplusPendingUntilFlush) {
    const int dev = addDevice(kFeatureIds);
    ykusbdouble_set_core_enabled(dev, 0);
    const Bytes input = pattern(254 * 3, 5);
    ykusbdouble_queue_input(dev, input.data(), input.size());
    UsbReaderLinux port("USB", "");
    ASSERT_EQ(port.open(), 0);
    EXPECT_EQ(port.transferMode(), UsbReaderLinux::kFeatureMode);

    Bytes out;
    // One GET_REPORT brings a full 254-byte payload; 3 bytes are delivered and 251 stay pending.
    ASSERT_EQ(port.read(out, 3, 1000), 0);
    EXPECT_EQ(out, Bytes(input.begin(), input.begin() + 3));
    EXPECT_EQ(port.pendingInputSize(), 251u);
    auto log = transfers(dev);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].info.control, 1);
    EXPECT_EQ(log[0].info.request_type, 0xA1u);
    EXPECT_EQ(log[0].info.request, 0x01u);
    EXPECT_EQ(log[0].info.value, 0x0306u);
    // Index 0 because the default device's HID interface is interface 0; the length 255 includes
    // the id byte.
    EXPECT_EQ(log[0].info.index, 0u);
    EXPECT_EQ(log[0].info.length, 255);

    // Served from pending input, without any transfer.
    ASSERT_EQ(port.read(out, 200, 1000), 0);
    EXPECT_EQ(out, Bytes(input.begin() + 3, input.begin() + 203));
    EXPECT_EQ(ykusbdouble_transfer_count(dev), 1);

    // 51 pending, 60 wanted: one more report, the rest stays pending.
    ASSERT_EQ(port.read(out, 60, 1000), 0);
    EXPECT_EQ(out, Bytes(input.begin() + 203, input.begin() + 263));
    EXPECT_EQ(ykusbdouble_transfer_count(dev), 2);
    EXPECT_EQ(port.pendingInputSize(), 245u);

    // A flush drops the surplus; the next read starts with the next report.
    EXPECT_EQ(port.flush(), 0);
    EXPECT_EQ(port.pendingInputSize(), 0u);
    ASSERT_EQ(port.read(out, 4, 1000), 0);
    EXPECT_EQ(out, Bytes(input.begin() + 508, input.begin() + 512));
}

TEST_F(UsbReaderLinuxTest, FailedReadDeliversNothingAndKeepsWhatArrived) {
    const int dev = addDevice(kFeatureIds);
    ykusbdouble_set_core_enabled(dev, 0);
    const Bytes input = pattern(254 * 2, 9);
    ykusbdouble_queue_input(dev, input.data(), input.size());
    // The second IN transfer times out once; later attempts succeed.
    ykusbdouble_fail_transfer(dev, YKUSBDOUBLE_IN, 2, YKUSBDOUBLE_FAULT_TIMEOUT, 1);
    UsbReaderLinux port("USB", "");
    ASSERT_EQ(port.open(), 0);

    Bytes out{0xAA, 0xBB};
    // 300 bytes need two reports. The first arrives, the second times out, and the read returns
    // the error with out cleared, even of the bytes it held before.
    EXPECT_EQ(port.read(out, 300, 1000), yk::err::TIMEOUT);
    EXPECT_TRUE(out.empty());
    // The 254 bytes of report 1 remain pending.
    EXPECT_EQ(port.pendingInputSize(), 254u);

    // The next read continues where the failed one stopped.
    ASSERT_EQ(port.read(out, 300, 1000), 0);
    EXPECT_EQ(out, Bytes(input.begin(), input.begin() + 300));
}

TEST_F(UsbReaderLinuxTest, RequestAndAnswerTravelThroughTheDeviceCore) {
    for (Ids ids : {kInterruptIds, kFeatureIds}) {
        SCOPED_TRACE(ids.vendor);
        ykusbdouble_reset();
        const int dev = addDevice(ids);
        // With the core enabled the device answers requests itself, in both transfer modes.
        auto* core = ykusbdouble::deviceCore(dev);
        ASSERT_NE(core, nullptr);
        UsbReaderLinux port("USB", "");
        ASSERT_EQ(port.open(), 0);

        // Probe request 0x0097, sequence 0x21, no data; the answer carries
        // the device's configuration block.
        ASSERT_EQ(port.write(ykvr::encodeFrame({0x00, 0x97, 0x21})), 0);
        // The answer frame echoes sequence 0x21 and carries the device's configuration block; its
        // size sets how much to read.
        const Bytes expected = ykvr::answerFrame(0, 0x21, core->device().configBlock());
        Bytes out;
        ASSERT_EQ(port.read(out, expected.size(), 1000), 0);
        EXPECT_EQ(out, expected);
        ASSERT_EQ(core->count(0x0097), 1u);
    }
}

// --- device search ----------------------------------------------------------

struct SearchCase {
    const char* portName;
    int devices;
    int result;
    int openedDevice;  // which device the port drives; -1 none
};

TEST_F(UsbReaderLinuxTest, PortNameSelectsTheCandidate) {
    const SearchCase cases[] = {
        {"USB", 1, 0, 0},   {"USB1", 1, 0, 0},   {"USB2", 1, yk::err::NOT_CONNECTED, -1},
        {"USB3", 3, 0, 2},  {"USB2", 2, 0, 1},   {"AndroidUSB", 2, 0, 0},
        {"USB", 0, yk::err::NOT_CONNECTED, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.portName << " with " << c.devices << " device(s)");
        ykusbdouble_reset();
        for (int i = 0; i < c.devices; ++i) {
            addDevice(i % 2 ? kFeatureIds : kInterruptIds);
        }
        UsbReaderLinux port(c.portName, "x");
        ASSERT_EQ(port.open(), c.result);
        if (c.openedDevice < 0) {
            EXPECT_FALSE(port.isOpen());
            EXPECT_EQ(port.handle(), -1);
            ykusbdouble_stats s{};
            ykusbdouble_get_stats(&s);
            // Even a failed open must give back the libusb context it created.
            EXPECT_EQ(s.contexts, 0);  // a failed open gives its context back
            continue;
        }
        EXPECT_TRUE(port.isOpen());
        EXPECT_GE(port.handle(), 0);
        // The handle is a value in 0..0xFFFF.
        EXPECT_LE(port.handle(), 0xFFFF);
        // A one-byte write marks which device the port drives: only that device may log an OUT
        // report.
        ASSERT_EQ(port.write(Bytes{0xFF}), 0);
        for (int i = 0; i < c.devices; ++i) {
            EXPECT_EQ(ykusbdouble_report_count(i, YKUSBDOUBLE_OUT), i == c.openedDevice ? 1 : 0) << "device " << i;
        }
    }
}

TEST_F(UsbReaderLinuxTest, OnlyCandidatesAreCounted) {
    // Not candidates: unknown ids, a device class other than 0, an
    // unreadable descriptor, a device that cannot be opened.
    ykusbdouble_add_device(0x1234, 0x5678, "OTHER");
    // Vendor and product swapped, so the pair matches neither known pair.
    ykusbdouble_add_device(kFeatureIds.product, kFeatureIds.vendor, "SWAPPED");
    ykusbdouble_set_device_class(addDevice(kFeatureIds), 0xFF);
    ykusbdouble_set_descriptor_fails(addDevice(kFeatureIds), 1);
    ykusbdouble_set_open_fails(addDevice(kInterruptIds), 1);
    const int first = addDevice(kInterruptIds);
    const int second = addDevice(kFeatureIds);

    const std::pair<const char*, int> cases[] = {{"USB", first}, {"USB1", first}, {"USB2", second}};
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        UsbReaderLinux port(name, "");
        ASSERT_EQ(port.open(), 0);
        // Logs are cleared so only this iteration's write is counted. Each port is destroyed at
        // the end of its iteration, freeing the device for the next open.
        ykusbdouble_clear_log(first);
        ykusbdouble_clear_log(second);
        ASSERT_EQ(port.write(Bytes{1}), 0);
        EXPECT_EQ(ykusbdouble_transfer_count(expected), 1);
        EXPECT_EQ(ykusbdouble_transfer_count(expected == first ? second : first), 0);
    }
    // Only two candidates exist, so a third is not connected.
    UsbReaderLinux third("USB3", "");
    EXPECT_EQ(third.open(), yk::err::NOT_CONNECTED);
}

TEST_F(UsbReaderLinuxTest, NumberAtAddressIsTheCandidateThatPortNameOpens) {
    // The double puts every device on bus 1, device n at address n + 1.
    ykusbdouble_add_device(0x1234, 0x5678, "OTHER");             // address 1: no candidate
    const int first = addDevice(kInterruptIds);                  // 2: USB1
    ykusbdouble_set_open_fails(addDevice(kFeatureIds), 1);       // 3: not counted
    ykusbdouble_set_device_class(addDevice(kFeatureIds), 0xFF);  // 4: not counted
    const int second = addDevice(kFeatureIds);                   // 5: USB2
    const int third = addDevice(kInterruptIds);                  // 6: USB3

    // numberAt returns the 1-based candidate number at a bus and address, or 0 when no candidate
    // is there: a non-candidate (1), an uncounted device (4), an empty address (7), another bus or
    // 0/0.
    const struct {
        int bus;
        int address;
        int number;
        int device;  // the device USBn drives; -1 none
    } cases[] = {
        {1, 2, 1, first}, {1, 5, 2, second}, {1, 6, 3, third}, {1, 1, 0, -1},
        {1, 4, 0, -1},    {1, 7, 0, -1},     {2, 2, 0, -1},    {0, 0, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << c.bus << " address " << c.address);
        const int number = UsbReaderLinux::numberAt(c.bus, c.address);
        ASSERT_EQ(number, c.number);
        if (c.device < 0) {
            continue;
        }
        // The number must name the same device that the port name USBn opens, checked by where the
        // one-byte write lands.
        UsbReaderLinux port("USB" + std::to_string(number), "");
        ASSERT_EQ(port.open(), 0);
        for (int d : {first, second, third}) {
            ykusbdouble_clear_log(d);
        }
        ASSERT_EQ(port.write(Bytes{1}), 0);
        for (int d : {first, second, third}) {
            EXPECT_EQ(ykusbdouble_transfer_count(d), d == c.device ? 1 : 0) << "device " << d;
        }
    }

    // Unplugging a reader ahead moves the numbers of those behind it; its
    // own address no longer names a reader. An open port does not count
    // differently.
    UsbReaderLinux held("USB3", "");
    ASSERT_EQ(held.open(), 0);
    ykusbdouble_unplug(first);
    // With first gone, second (address 5) becomes 1 and third (address 6) becomes 2; address 2
    // names nothing.
    EXPECT_EQ(UsbReaderLinux::numberAt(1, 2), 0);
    EXPECT_EQ(UsbReaderLinux::numberAt(1, 5), 1);
    EXPECT_EQ(UsbReaderLinux::numberAt(1, 6), 2);
}

TEST_F(UsbReaderLinuxTest, TransferModeFollowsTheIdPair) {
    const std::pair<Ids, int> cases[] = {{kInterruptIds, UsbReaderLinux::kInterruptMode},
                                         {kFeatureIds, UsbReaderLinux::kFeatureMode}};
    for (const auto& [ids, mode] : cases) {
        ykusbdouble_reset();
        const int dev = addDevice(ids);
        UsbReaderLinux port("USB", "");
        ASSERT_EQ(port.open(), 0);
        EXPECT_EQ(port.transferMode(), mode);
        // Both transfer modes report the same family number and port kind; only the transfer mode
        // differs.
        EXPECT_EQ(port.familyNumber(), 0);
        EXPECT_EQ(port.portKind(), 1);
        ASSERT_EQ(port.write(Bytes{1, 2, 3}), 0);
        const auto log = transfers(dev);
        ASSERT_EQ(log.size(), 1u);
        // The mode shows on the wire as control transfers for feature reports and interrupt
        // transfers otherwise.
        EXPECT_EQ(log[0].info.control, mode == UsbReaderLinux::kFeatureMode ? 1 : 0);
    }
}

TEST_F(UsbReaderLinuxTest, FirstHidSettingWithoutProtocolIsClaimed) {
    // Interface 0: vendor class, then a boot keyboard as alternate setting;
    // interface 3: vendor class, then HID without protocol as alternate
    // setting; interface 4: HID without protocol.
    const int skipped = addDevice(kFeatureIds);
    // skipped has no setting with HID class and protocol 0, only class 8 and a boot keyboard
    // (class 3, protocol 1), so "USB" passes over it.
    ykusbdouble_clear_interfaces(skipped);
    ykusbdouble_add_interface(skipped, 0, 8, 0);
    ykusbdouble_add_interface(skipped, 1, 3, 1);
    const int dev = addDevice(kFeatureIds);
    ykusbdouble_clear_interfaces(dev);
    ykusbdouble_add_interface(dev, 0, 0xFF, 0);
    // add_alt_setting adds an alternate setting with class and protocol to the interface added
    // last. Interface 0's HID setting has protocol 1 and is passed over; interface 3's second
    // setting matches before interface 4 is reached.
    ykusbdouble_add_alt_setting(dev, 3, 1);
    ykusbdouble_add_interface(dev, 3, 0xFF, 0);
    ykusbdouble_add_alt_setting(dev, 3, 0);
    ykusbdouble_add_interface(dev, 4, 3, 0);

    UsbReaderLinux port("USB", "");
    ASSERT_EQ(port.open(), 0);
    EXPECT_EQ(port.interfaceNumber(), 3);
    ASSERT_EQ(port.write(Bytes{1}), 0);
    const auto log = transfers(dev);
    ASSERT_EQ(log.size(), 1u);
    // Feature reports address the claimed interface 3 in wIndex.
    EXPECT_EQ(log[0].info.index, 3u);
    EXPECT_EQ(ykusbdouble_transfer_count(skipped), 0);
}

TEST_F(UsbReaderLinuxTest, UnusableDevicesAreSkippedOnlyWhenAnyDeviceWillDo) {
    // The first candidate has no HID interface, the second no readable
    // configuration; the third is usable.
    const int noHid = addDevice(kFeatureIds);
    ykusbdouble_clear_interfaces(noHid);
    ykusbdouble_add_interface(noHid, 0, 8, 0);
    ykusbdouble_set_config_fails(addDevice(kFeatureIds), 1);
    const int good = addDevice(kFeatureIds);

    // Any device will do: the search passes over the device without HID and the one whose
    // configuration fails, and opens good.
    UsbReaderLinux any("USB", "");
    ASSERT_EQ(any.open(), 0);
    ASSERT_EQ(any.write(Bytes{1}), 0);
    EXPECT_EQ(ykusbdouble_report_count(good, YKUSBDOUBLE_OUT), 1);
    // Closed so good can be claimed again by the third port below.
    ASSERT_EQ(any.close(), 0);

    // A wanted candidate that is unusable ends the search.
    for (const char* name : {"USB1", "USB2"}) {
        // A wanted unusable device is not replaced by a later one; the open fails.
        UsbReaderLinux wanted(name, "");
        EXPECT_EQ(wanted.open(), yk::err::NOT_CONNECTED) << name;
    }
    UsbReaderLinux third("USB3", "");
    EXPECT_EQ(third.open(), 0);
}

TEST_F(UsbReaderLinuxTest, ClaimFailureOnTheFirstDeviceDoesNotFallThrough) {
    const int first = addDevice(kFeatureIds, "A");
    const int second = addDevice(kFeatureIds, "B");
    UsbReaderLinux a("USB", "");
    ASSERT_EQ(a.open(), 0);

    UsbReaderLinux b("USB", "");
    // "USB" finds the first candidate already claimed by a. The open fails with PORT_INIT rather
    // than moving on to the free second device.
    EXPECT_EQ(b.open(), yk::err::PORT_INIT);
    EXPECT_FALSE(b.isOpen());
    ykusbdouble_stats s{};
    ykusbdouble_get_stats(&s);
    // Only a's context and handle remain, so b gave back everything it took.
    EXPECT_EQ(s.contexts, 1);
    EXPECT_EQ(s.open_handles, 1);

    UsbReaderLinux c("USB2", "");
    ASSERT_EQ(c.open(), 0);
    ASSERT_EQ(c.write(Bytes{1}), 0);
    EXPECT_EQ(ykusbdouble_report_count(second, YKUSBDOUBLE_OUT), 1);
    EXPECT_EQ(ykusbdouble_report_count(first, YKUSBDOUBLE_OUT), 0);
    EXPECT_NE(a.handle(), -1);

    // Held by another process: the same failure.
    ykusbdouble_reset();
    // Claimed by another process: the first device fails with PORT_INIT too, even though the
    // second is free.
    ykusbdouble_set_claimed_elsewhere(addDevice(kInterruptIds), 1);
    addDevice(kInterruptIds);
    UsbReaderLinux d("USB", "");
    EXPECT_EQ(d.open(), yk::err::PORT_INIT);
}

TEST_F(UsbReaderLinuxTest, BoundKernelDriverIsDetached) {
    const int dev = addDevice(kInterruptIds);
    // A kernel driver is bound and detaching it succeeds, so the open proceeds and the driver ends
    // unbound.
    ykusbdouble_set_kernel_driver(dev, 1, 0);
    UsbReaderLinux port("USB", "");
    ASSERT_EQ(port.open(), 0);
    EXPECT_EQ(ykusbdouble_kernel_driver_bound(dev), 0);

    ykusbdouble_reset();
    const int stuck = addDevice(kInterruptIds);
    // Detaching fails this time: the open fails with PORT_INIT, the driver stays bound, and the
    // second device is not tried.
    ykusbdouble_set_kernel_driver(stuck, 1, 1);
    addDevice(kInterruptIds);
    UsbReaderLinux other("USB", "");
    EXPECT_EQ(other.open(), yk::err::PORT_INIT);
    EXPECT_EQ(ykusbdouble_kernel_driver_bound(stuck), 1);
}

TEST_F(UsbReaderLinuxTest, LibusbThatCannotStartFailsTheOpen) {
    addDevice(kInterruptIds);
    // The init failure is armed once, so the open right after it succeeds.
    ykusbdouble_fail_init(1);
    UsbReaderLinux port("USB", "");
    EXPECT_EQ(port.open(), yk::err::PORT_INIT);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.open(), 0);
}

TEST_F(UsbReaderLinuxTest, CloseAndReopen) {
    addDevice(kFeatureIds);
    // Defaults: port name USB1 and a 5500 ms timeout. Close, write and read on a port that is not
    // open give PORT_NOT_OPEN.
    UsbReaderLinux port;
    EXPECT_EQ(port.portName(), "USB1");
    EXPECT_EQ(port.timeout(), 5500);
    EXPECT_EQ(port.close(), yk::err::PORT_NOT_OPEN);
    Bytes out;
    EXPECT_EQ(port.write(Bytes{1}), yk::err::PORT_NOT_OPEN);
    EXPECT_EQ(port.read(out, 1, 100), yk::err::PORT_NOT_OPEN);

    ASSERT_EQ(port.open(), 0);
    const Bytes input = pattern(10);
    ykusbdouble_queue_input(0, input.data(), input.size());
    // One feature report brings 254 bytes (10 input plus fill); 1 is delivered and the rest stays
    // pending until close.
    ASSERT_EQ(port.read(out, 1, 1000), 0);
    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(port.handle(), -1);
    // Close drops pending input and resets the handle to -1; a second close fails as not open.
    EXPECT_EQ(port.pendingInputSize(), 0u);
    EXPECT_EQ(port.close(), yk::err::PORT_NOT_OPEN);

    ASSERT_EQ(port.open(), 0);
    // Opening an open port starts over on a fresh context.
    ASSERT_EQ(port.open(), 0);
    ykusbdouble_stats s{};
    ykusbdouble_get_stats(&s);
    // The second open let go of the first context and handle: one of each remains.
    EXPECT_EQ(s.contexts, 1);
    EXPECT_EQ(s.open_handles, 1);
}

// --- result codes and retries -------------------------------------------------

struct FaultCase {
    int direction;
    int fault;
    int attempts;
    int result;
    // 0 in tries means the fault never clears and the port retries until the budget is spent.
    int tries;  // attempts expected on the faulty report; 0: runs until the time is up
};

TEST_F(UsbReaderLinuxTest, TransferFaultsMapToResultCodes) {
    constexpr int kTimeout = 150;
    // Timeout, no device, short or overlong transfers and other errors fail at the first attempt;
    // so does IO on output. Pipe errors, and IO errors on input, are retried. Example: 3 pipe
    // failures then success make 4 tries and result 0.
    const FaultCase cases[] = {
        {YKUSBDOUBLE_OUT, YKUSBDOUBLE_FAULT_TIMEOUT, 1, yk::err::TIMEOUT, 1},
        {YKUSBDOUBLE_OUT, YKUSBDOUBLE_FAULT_NO_DEVICE, 1, yk::err::NOT_CONNECTED, 1},
        {YKUSBDOUBLE_OUT, YKUSBDOUBLE_FAULT_SHORT, 1, yk::err::PORT_IO, 1},
        {YKUSBDOUBLE_OUT, YKUSBDOUBLE_FAULT_OVERLONG, 1, yk::err::PORT_IO, 1},
        {YKUSBDOUBLE_OUT, YKUSBDOUBLE_FAULT_OTHER, 1, yk::err::PORT_IO, 1},
        {YKUSBDOUBLE_OUT, YKUSBDOUBLE_FAULT_IO, 1, yk::err::PORT_IO, 1},
        {YKUSBDOUBLE_OUT, YKUSBDOUBLE_FAULT_PIPE, 3, 0, 4},
        {YKUSBDOUBLE_OUT, YKUSBDOUBLE_FAULT_PIPE, YKUSBDOUBLE_ALWAYS, yk::err::TIMEOUT, 0},
        {YKUSBDOUBLE_IN, YKUSBDOUBLE_FAULT_TIMEOUT, 1, yk::err::TIMEOUT, 1},
        {YKUSBDOUBLE_IN, YKUSBDOUBLE_FAULT_NO_DEVICE, 1, yk::err::NOT_CONNECTED, 1},
        {YKUSBDOUBLE_IN, YKUSBDOUBLE_FAULT_SHORT, 1, yk::err::PORT_IO, 1},
        {YKUSBDOUBLE_IN, YKUSBDOUBLE_FAULT_OVERLONG, 1, yk::err::PORT_IO, 1},
        {YKUSBDOUBLE_IN, YKUSBDOUBLE_FAULT_OTHER, 1, yk::err::PORT_IO, 1},
        {YKUSBDOUBLE_IN, YKUSBDOUBLE_FAULT_PIPE, 2, 0, 3},
        {YKUSBDOUBLE_IN, YKUSBDOUBLE_FAULT_IO, 2, 0, 3},
        {YKUSBDOUBLE_IN, YKUSBDOUBLE_FAULT_PIPE, YKUSBDOUBLE_ALWAYS, yk::err::TIMEOUT, 0},
        {YKUSBDOUBLE_IN, YKUSBDOUBLE_FAULT_IO, YKUSBDOUBLE_ALWAYS, yk::err::TIMEOUT, 0},
    };
    for (Ids ids : {kInterruptIds, kFeatureIds}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "device " << std::hex << ids.vendor << std::dec << ", "
                                            << (c.direction == YKUSBDOUBLE_IN ? "in" : "out") << ", fault "
                                            << c.fault << " x" << c.attempts);
            ykusbdouble_reset();
            const int dev = addDevice(ids);
            // Core off, so input comes only from the queue and writes get no answer.
            ykusbdouble_set_core_enabled(dev, 0);
            const Bytes input = pattern(600);
            ykusbdouble_queue_input(dev, input.data(), input.size());
            // The second report fails.
            ykusbdouble_fail_transfer(dev, c.direction, 2, c.fault, c.attempts);
            UsbReaderLinux port("USB", "");
            ASSERT_EQ(port.open(), 0);
            port.setTimeout(kTimeout);
            const std::size_t size = ids.vendor == kInterruptIds.vendor ? 100 : 300;

            Bytes out;
            const std::int64_t start = nowMs();
            const int rc = c.direction == YKUSBDOUBLE_OUT ? port.write(pattern(size)) : port.read(out, size, kTimeout);
            const std::int64_t elapsed = nowMs() - start;
            EXPECT_EQ(rc, c.result);
            if (c.direction == YKUSBDOUBLE_IN) {
                // A failed read delivers nothing; a successful one delivers exactly the first size
                // bytes of the input.
                EXPECT_EQ(out.empty(), rc != 0);
                if (rc == 0) {
                    EXPECT_EQ(out, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size)));
                }
            }

            int tries = 0;
            // Starts above the budget so the first try of report 2 passes the not-larger check.
            unsigned previousTimeout = kTimeout + 1;
            for (const auto& t : transfers(dev)) {
                EXPECT_GT(t.info.timeout_ms, 0u);
                EXPECT_LE(t.info.timeout_ms, static_cast<unsigned>(kTimeout));
                // Only attempts on report 2 count as tries; report 1 is logged once.
                if (t.info.report == 2) {
                    ++tries;
                    // Every retry gets only what is left of the budget.
                    EXPECT_LE(t.info.timeout_ms, previousTimeout);
                    previousTimeout = t.info.timeout_ms;
                }
            }
            if (c.tries > 0) {
                EXPECT_EQ(tries, c.tries);
                // A fault that clears or fails at once ends well before the budget, with no wait
                // between attempts.
                EXPECT_LT(elapsed, kTimeout);
            } else {
                // A fault that never clears gives more than two tries and takes at least the
                // budget but under one extra second. The last try's timeout falls below half the
                // budget, showing each try gets only the remaining time.
                EXPECT_GT(tries, 2);
                EXPECT_GE(elapsed, kTimeout);
                EXPECT_LT(elapsed, kTimeout + 1000);
                EXPECT_LT(previousTimeout, static_cast<unsigned>(kTimeout) / 2);
            }
        }
    }
}

TEST_F(UsbReaderLinuxTest, ReadTimeoutBudgetDependsOnTheReportKind) {
    // Interrupt reads wait up to the port timeout, feature reads up to the
    // timeout the caller gives.
    const std::pair<Ids, unsigned> cases[] = {{kInterruptIds, 1000}, {kFeatureIds, 400}};
    for (const auto& [ids, expected] : cases) {
        ykusbdouble_reset();
        const int dev = addDevice(ids);
        const Bytes input = pattern(10);
        ykusbdouble_queue_input(dev, input.data(), input.size());
        UsbReaderLinux port("USB", "");
        ASSERT_EQ(port.open(), 0);
        port.setTimeout(1000);
        Bytes out;
        ASSERT_EQ(port.read(out, 10, 400), 0);
        const auto log = transfers(dev);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_LE(log[0].info.timeout_ms, expected);
        // Allows up to 50 ms already spent between the read's start and the transfer.
        EXPECT_GE(log[0].info.timeout_ms, expected - 50);
    }
}

TEST_F(UsbReaderLinuxTest, ReadOfManyReportsKeepsToOneBudget) {
    // Every report comes 150 ms after the one before it, each well within
    // the budget of 600 ms. Two reports are in time; ten would take 1.5 s,
    // and the read gives up when the budget is spent, not at the end.
    constexpr int kBudget = 600;
    constexpr unsigned kReportDelay = 150;
    // With 150 ms per report and a 600 ms budget, 2 reports (300 ms) finish. 10 reports would need
    // 1500 ms, so the read times out.
    const std::pair<std::size_t, int> cases[] = {{2, 0}, {10, yk::err::TIMEOUT}};
    for (Ids ids : {kInterruptIds, kFeatureIds}) {
        for (const auto& [reports, result] : cases) {
            SCOPED_TRACE(testing::Message() << "device " << std::hex << ids.vendor << std::dec << ", " << reports
                                            << " reports");
            ykusbdouble_reset();
            const int dev = addDevice(ids);
            ykusbdouble_set_core_enabled(dev, 0);
            ykusbdouble_set_report_delay(dev, kReportDelay);
            UsbReaderLinux port("USB", "");
            ASSERT_EQ(port.open(), 0);
            port.setTimeout(kBudget);
            // Exactly reports × payload bytes, so no fill is needed and each report is delayed
            // once.
            const std::size_t size = reports * (ids.vendor == kInterruptIds.vendor ? 63 : 254);
            const Bytes input = pattern(size);
            ykusbdouble_queue_input(dev, input.data(), input.size());

            Bytes out;
            const std::int64_t start = nowMs();
            EXPECT_EQ(port.read(out, size, kBudget), result);
            const std::int64_t elapsed = nowMs() - start;
            if (result == 0) {
                EXPECT_EQ(out, input);
            } else {
                EXPECT_TRUE(out.empty());
                // Giving up before 1200 ms shows the read stopped on the budget, not after all
                // 1500 ms of reports.
                EXPECT_LT(elapsed, 2 * kBudget);
            }
        }
    }
}

TEST_F(UsbReaderLinuxTest, UnpluggedDeviceReportsNotConnected) {
    const int dev = addDevice(kFeatureIds);
    UsbReaderLinux port("USB", "");
    ASSERT_EQ(port.open(), 0);
    // Unplugged while open: write and read both report NOT_CONNECTED. Close still succeeds and
    // frees everything for TearDown.
    ykusbdouble_unplug(dev);
    Bytes out;
    EXPECT_EQ(port.write(Bytes{1}), yk::err::NOT_CONNECTED);
    EXPECT_EQ(port.read(out, 1, 100), yk::err::NOT_CONNECTED);
    EXPECT_EQ(port.close(), 0);
}

// --- handles ------------------------------------------------------------------

// Holds every USB handle value except the given ones, as if open ports had
// them, until destroyed.
class HeldHandles {
public:
    explicit HeldHandles(std::initializer_list<std::int64_t> free) {
        for (std::int64_t v = 0; v <= handles::kLargestUsbHandle; ++v) {
            // Values already held (such as an open port's) fail to claim and are not recorded, so
            // the destructor releases only what this object took.
            if (std::find(free.begin(), free.end(), v) == free.end() && handles::claim(v)) {
                held_.push_back(v);
            }
        }
    }
    ~HeldHandles() {
        for (std::int64_t v : held_) {
            handles::release(v);
        }
    }
    // Copying is deleted: two copies would release the same values twice.
    HeldHandles(const HeldHandles&) = delete;
    HeldHandles& operator=(const HeldHandles&) = delete;

private:
    std::vector<std::int64_t> held_;
};

TEST_F(UsbReaderLinuxTest, HandleThatAnOpenPortHasIsNeverHandedOutAgain) {
    // The single value left free; it is odd, so no aligned address can give it.
    constexpr std::int64_t kFree = 0x1235;
    addDevice(kInterruptIds, "A");
    addDevice(kFeatureIds, "B");
    addDevice(kFeatureIds, "C");
    auto a = std::make_unique<UsbReaderLinux>("USB1", "");
    ASSERT_EQ(a->open(), 0);
    // An open port holds its handle value in the shared registry.
    EXPECT_TRUE(handles::held(a->handle()));
    {
        // Only one odd value is free. A device handle's address is aligned,
        // so the low 16 bits of B's are held and B has to move on to it.
        HeldHandles others{kFree};
        UsbReaderLinux b("USB2", "");
        ASSERT_EQ(b.open(), 0);
        // B's own value is held, so the port moves on to the only free value.
        EXPECT_EQ(b.handle(), kFree);

        // Nothing free at all: the open fails and gives the device back.
        UsbReaderLinux c("USB3", "");
        // With no value free the open fails. Open handles and claimed interfaces stay at 2 (A and
        // B), so C gave its device back.
        EXPECT_EQ(c.open(), yk::err::PORT_INIT);
        EXPECT_EQ(c.handle(), -1);
        ykusbdouble_stats s{};
        ykusbdouble_get_stats(&s);
        EXPECT_EQ(s.open_handles, 2);
        EXPECT_EQ(s.claimed_interfaces, 2);

        // Closing B gives its value back and leaves A's alone.
        ASSERT_EQ(b.close(), 0);
        EXPECT_FALSE(handles::held(kFree));
        EXPECT_TRUE(handles::held(a->handle()));
        // B's close freed the value, so C's second open gets it.
        ASSERT_EQ(c.open(), 0);
        EXPECT_EQ(c.handle(), kFree);
    }
    EXPECT_FALSE(handles::held(kFree)) << "C, destroyed while open, gave its value back";
    const std::int64_t value = a->handle();
    a.reset();
    EXPECT_FALSE(handles::held(value));
}

// --- device list --------------------------------------------------------------

TEST_F(UsbReaderLinuxTest, DeviceListNamesReadersOfAcceptedMakers) {
    struct Entry {
        Ids ids;
        const char* manufacturer;
        const char* serial;
        bool productFails;
    };
    // Only the first four manufacturer names are accepted, and only as exact text: a trailing
    // space, other case, empty or unreadable names are left out. An unreadable product also
    // excludes a device, another id pair excludes it, and an unreadable serial is listed as an
    // empty string.
    const Entry entries[] = {
        {kFeatureIds, "Veltrosa", "S1", false},
        {kInterruptIds, "Tarnwick Lund", "S2", false},
        {kFeatureIds, "TRIM", "S3", false},
        {kInterruptIds, "V&Q Tech", "S4", false},
        {kFeatureIds, "Veltrosa ", "X1", false},   // not exactly the name
        {kFeatureIds, "veltrosa", "X2", false},
        {kFeatureIds, "", "X3", false},
        {kFeatureIds, nullptr, "X4", false},       // manufacturer unreadable
        {kFeatureIds, "TRIM", "X5", true},         // product unreadable
        {{0x1234, 0x5678}, "TRIM", "X6", false},   // other ids
        {kFeatureIds, "TRIM", nullptr, false},     // serial unreadable: empty
    };
    for (const auto& e : entries) {
        const int dev = addDevice(e.ids, e.serial);
        ykusbdouble_set_string(dev, 1, e.manufacturer);
        if (e.productFails) {
            ykusbdouble_set_string(dev, 2, nullptr);
        }
    }
    // The device class does not matter here; unopenable devices and lying
    // string lengths are skipped.
    ykusbdouble_set_device_class(addDevice(kFeatureIds, "S5"), 0xFF);
    ykusbdouble_set_open_fails(addDevice(kFeatureIds, "X7"), 1);
    ykusbdouble_set_string_overlong(addDevice(kFeatureIds, "X8"), 1);

    // An open port does not disturb the list.
    UsbReaderLinux port("USB", "");
    ASSERT_EQ(port.open(), 0);
    // Serials appear in device order; the entry with no serial gives L"".
    const std::vector<std::wstring> expected{L"S1", L"S2", L"S3", L"S4", L"", L"S5"};
    EXPECT_EQ(UsbReaderLinux::listSerialNumbers(), expected);
    ykusbdouble_stats s{};
    ykusbdouble_get_stats(&s);
    // The listing closes every handle it opened; only the port's remains.
    EXPECT_EQ(s.open_handles, 1);
}

TEST_F(UsbReaderLinuxTest, DeviceListIsEmptyWithoutLibusbOrReaders) {
    // No devices gives an empty list.
    EXPECT_TRUE(UsbReaderLinux::listSerialNumbers().empty());
    addDevice(kFeatureIds, "S1");
    ykusbdouble_fail_init(1);
    // A failed libusb init gives an empty list too. The failure is armed once, so the next call
    // lists the device.
    EXPECT_TRUE(UsbReaderLinux::listSerialNumbers().empty());
    EXPECT_EQ(UsbReaderLinux::listSerialNumbers(), std::vector<std::wstring>{L"S1"});
}

TEST_F(UsbReaderLinuxTest, OtherMakersReaderOpensButIsNotListed) {
    const int dev = addDevice(kInterruptIds, "S9");
    ykusbdouble_set_string(dev, 1, "Somebody Else");
    UsbReaderLinux port("USB", "");
    // Opening does not check the manufacturer, but the list does, so this reader opens yet is not
    // listed.
    EXPECT_EQ(port.open(), 0);
    EXPECT_TRUE(UsbReaderLinux::listSerialNumbers().empty());
}

}  // namespace
