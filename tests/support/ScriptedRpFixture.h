#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "reader_rp/ReaderRP.h"
#include "support/ScriptedPort.h"
#include "support/YkrpScript.h"

namespace yk::test {

// A ReaderRP wired to a scripted YKRP device on an open in-memory port.
// Every request is answered by `answer` (status 0 and no data unless a
// fixture sets its own handler); the requests are recorded in order.
struct ScriptedRpFixture : ::testing::Test {
    reader::ReaderRP reader{"", ""};
    ScriptedPort* port = nullptr;
    std::unique_ptr<YkrpScript> device;
    std::function<std::optional<YkrpAnswer>(const YkrpRequest&)> answer = [](const YkrpRequest&) {
        return std::optional<YkrpAnswer>(YkrpAnswer{});
    };

    void SetUp() override { install(std::make_unique<ScriptedPort>()); }

    // Gives the reader this port (opened) with the scripted device behind it.
    void install(std::unique_ptr<ScriptedPort> p) {
        port = p.get();
        port->setOpen(true);
        device = std::make_unique<YkrpScript>(*port, [this](const YkrpRequest& r) { return answer(r); });
        reader.impl().setPort(std::move(p));
    }

    const std::vector<YkrpRequest>& sent() const { return device->requests(); }
};

}  // namespace yk::test
