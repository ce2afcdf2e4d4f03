// Channels that follow one another on a thread take up the buffers of the one before: what they send
// and what they decode stays exactly what a fresh channel sends and decodes, whatever size of list
// came before (long lists, short ones, the empty list, both payload forms).
#include "lfc/fap/LFAPChannel.h"
#include "lfc/net/LSocketHandle.h"
#include "support/FapFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

struct Pair {
    Pair() : listener(4321), client(4321) {
        LSocket settings;
        settings.address = "127.0.0.1";
        settings.recvTimeout = 10000;
        listener.Open(settings);
        settings.port = listener.Binding()->port;
        client.Connect(settings);
        peer.reset(listener.Accept());
        if (!peer) {
            throw std::runtime_error("accept failed");
        }
    }
    LSocketHandle listener;
    LSocketHandle client;
    std::unique_ptr<LSocketHandle> peer;
};

LVector<LVariant> List(int n) {
    LVector<LVariant> list;
    for (int i = 0; i < n; ++i) {
        switch (i % 4) {
        case 0:
            list.emplace_back(i);
            break;
        case 1:
            list.emplace_back(WideString(L"C:/images/series-") + WideString(i) + L".dcm");
            break;
        case 2:
            list.emplace_back(LImageUID("1.2.840." + std::to_string(i), "1.2", "7"));
            break;
        default:
            list.emplace_back(LPoint(i, -i));
            break;
        }
    }
    return list;
}

TEST(FAPChannelBuffers, ChannelsInTurnSendAndDecodeAsFreshOnes) {
    const int sizes[] = {20000, 3, 0, 5000, 1, 20000};
    LVector<LVariant> received = List(7);
    for (const int version : {5, 3}) {
        Pair pair;
        for (const int n : sizes) {
            SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(n) + " values");
            const LVector<LVariant> list = List(n);
            const std::string expected = lfc::test::Header(FM_EXECUTE, FMMC_NULL, 0, version) +
                                         lfc::test::Parameters(9, list, 0, version);
            // The peer takes what the channel sends and sends it back.
            std::string got(expected.size(), '\0');
            std::thread peer([&] {
                pair.peer->ReadBuffer(got.data(), static_cast<unsigned>(got.size()));
                pair.peer->WriteBuffer(got.data(), static_cast<unsigned>(got.size()));
            });
            {
                LTCPFAPChannel sender(&pair.client, version);
                sender.SendMessageHeader(FM_EXECUTE, FMMC_NULL, 0);
                sender.SendParameterMessage(9, list, 0);
                EXPECT_EQ(sender.Buffered(), expected.size());
            } // sent as the channel ends

            // Decoded into a list that holds the previous round's values.
            LTCPFAPChannel receiver(&pair.client, version);
            std::uint8_t type = 0, subCode = 0, status = 0;
            receiver.ReceiveMessageHeader(type, subCode, status);
            int command = 0, accessory = 0;
            receiver.ReceiveParameterMessage(command, received, accessory);
            EXPECT_EQ(command, 9);
            EXPECT_TRUE(lfc::test::Parameters(9, received, 0, version) ==
                        lfc::test::Parameters(9, list, 0, version));
            EXPECT_EQ(received.size(), list.size());
            peer.join();
            EXPECT_TRUE(got == expected);
        }
    }
}

} // namespace
