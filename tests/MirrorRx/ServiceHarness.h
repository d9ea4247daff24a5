// A started receiver service on free loopback ports, with a recorder as the application.
#pragma once

#include "MirrorRx.h"
#include "Recorder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace mrxtest {

inline constexpr std::array<uint8_t, 6> kTestHardwareAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

inline MirrorRxConfig test_config(uint16_t rtsp_port = 0, uint16_t stream_port = 0)
{
    MirrorRxConfig config;
    config.private_key_pem = test_key_pem();
    config.hardware_address = kTestHardwareAddress;
    config.rtsp_port = rtsp_port;
    config.stream_port = stream_port;
    config.bind_address = "127.0.0.1";
    config.send_timeout_ms = 300;
    return config;
}

class ServiceTest : public ::testing::Test {
protected:
    // The service's configuration; a fixture may change the bounds.
    virtual MirrorRxConfig make_config() { return test_config(); }

    void SetUp() override
    {
        table_ = recorder_.ifp_table();
        service_ = mirror_rxservice_init(&table_, make_config());
        ASSERT_NE(service_, nullptr);
        ASSERT_EQ(mirror_rxservice_start(service_), 0);
        const MirrorRxListenState state = mirror_rxservice_listen_state(service_);
        ASSERT_TRUE(state.rtsp_listening);
        ASSERT_TRUE(state.stream_listening);
        rtsp_port_ = state.rtsp_port;
        stream_port_ = state.stream_port;
    }

    void TearDown() override
    {
        mirror_rxservice_stop(service_);
        mirror_rxservice_destroy(service_);
    }

    // The service still answers a heartbeat on a new connection.
    void expect_answers_options()
    {
        RtspClient client(rtsp_port_);
        ASSERT_TRUE(client.connected());
        const auto reply = client.request(rtsp_request("OPTIONS", "*", 77));
        ASSERT_TRUE(reply) << "no answer to OPTIONS";
        EXPECT_EQ(reply->status_line, "RTSP/1.0 200 OK");
        EXPECT_EQ(reply->header("CSeq"), "77");
    }

    Recorder recorder_;
    IFPCallBack table_{};
    mirror_rxservice *service_ = nullptr;
    uint16_t rtsp_port_ = 0;
    uint16_t stream_port_ = 0;
};

// One mirror-stream packet: the 128-byte header (length, type, time stamp) and the payload.
inline std::string stream_packet(uint16_t type, const std::string &payload)
{
    std::string h(128, '\0');
    const auto length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        h[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    h[4] = static_cast<char>(type);
    h[5] = static_cast<char>(type >> 8);
    h[12] = 1; // seconds of the time stamp
    return h + payload;
}

} // namespace mrxtest
