#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "reader_dp/ReaderDP.h"
#include "support/ScriptedPort.h"
#include "support/YkdpScript.h"

namespace yk::test {

// A scripted port that reports itself as a serial port (port kind 0); a
// plain ScriptedPort reports port kind 1 (USB), as ReaderBase starts out.
class SerialScriptedPort : public ScriptedPort {
public:
    SerialScriptedPort() { setPortKind(0); }
};

// A ReaderDP wired to a scripted YKDP device on an open in-memory USB-kind
// port. Every request is answered by `answer` (status 0 and no data unless
// a fixture sets its own handler); the requests are recorded in order.
struct ScriptedDpFixture : ::testing::Test {
    reader::ReaderDP reader{"", ""};
    ScriptedPort* port = nullptr;
    std::unique_ptr<YkdpScript> device;
    std::function<std::optional<YkdpAnswer>(const YkdpRequest&)> answer = [](const YkdpRequest&) {
        return std::optional<YkdpAnswer>(YkdpAnswer{});
    };

    void SetUp() override { install(std::make_unique<ScriptedPort>()); }

    // Gives the reader this port (opened) with the scripted device behind it.
    void install(std::unique_ptr<ScriptedPort> p) {
        port = p.get();
        port->setOpen(true);
        device = std::make_unique<YkdpScript>(*port, [this](const YkdpRequest& r) { return answer(r); });
        reader.attachPort(std::move(p));
    }

    const std::vector<YkdpRequest>& sent() const { return device->requests(); }
};

}  // namespace yk::test
