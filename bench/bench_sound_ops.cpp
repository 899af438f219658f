// Push-to-talk end to end, with the real client, its Record Sound window and the tests' fake
// server, on the sound server of the session (scripts/audio-env):
// 1. release of the button to the last byte of OP_SOUND sent, for a 10-second recording, beside
//    the chain's own conversion of the same recording (soxconv + toast2gsm);
// 2. last body byte of a received 10-second sound to the first sample handed to the audio
//    output, beside the chain's own decompression of it (toast2au + soxAu2Wav).
// Prints "name: value" lines, the ratio last.
#include "app/Encryption.h"
#include "app/App.h"
#include "sound/Sound.h"
#include "sound/SoundConvert.h"
#include "sound/SoundDlg.h"
#include "store/TempStore.h"
#include "support/FakeServer.h"
#include "support/ScriptedPrompter.h"
#include "support/TestHelpers.h"

#include <QApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMouseEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Mouse(QWidget* w, QEvent::Type type) {
    const QPointF at(24, 24);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

std::string GsmTone(double seconds) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * kSoundRate));
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(
            9000 * std::sin(2 * std::numbers::pi * 300 * double(i) / kSoundRate) *
            (0.6 + 0.4 * std::sin(double(i) / 900.0)));
    std::vector<std::uint8_t> gsm;
    GsmEncode(pcm.data(), pcm.size(), gsm);
    return std::string(gsm.begin(), gsm.end());
}
} // namespace

int main(int argc, char** argv) {
    g_defaultEncryption = EncryptionMode::Off; // the fake server speaks plain only
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (QMediaDevices::audioInputs().isEmpty() || QMediaDevices::audioOutputs().isEmpty()) {
        std::printf("skipped: no sound input and output (source scripts/audio-env; "
                    "start_test_audio)\n");
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ScratchDir dir;
    FakeServer server;
    ScriptedPrompter prompter;
    prompter.defaultYesNo = true;
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(server.Port()));
    auto app = std::make_unique<CApp>(&prompter);
    if (!app->Start() || !waitFor([&] { return !server.Frames().empty(); })) {
        std::printf("the client did not start\n");
        return 1;
    }
    CSession& session = app->Session();
    session.m_state = STATE_LOGGED_IN;
    session.m_userName = "tutor";
    session.ApplyUiState(STATE_LOGGED_IN);
    session.EnterChat("kim");
    session.Sound().OpenDialog(true);
    CSoundDlg& dlg = app->SoundDialog();
    CSoundRecorder& recorder = dlg.Recorder();
    dlg.Window()->activateWindow();
    waitFor([&] { return dlg.Window()->isActiveWindow(); });
    auto* talk = static_cast<QWidget*>(FindControl(dlg.Window(), kPushToTalkId));

    // 1. Release to last byte sent.
    std::vector<double> release, chain;
    for (int run = 0; run < runs; ++run) {
        const std::size_t before = server.ReceivedSize();
        talk->setFocus();
        Mouse(talk, QEvent::MouseButtonPress);
        if (!recorder.Recording() ||
            !waitFor([&] { return recorder.RecordedSeconds() >= 10.0; }, 30000)) {
            std::printf("recording failed\n");
            return 1;
        }
        const auto t0 = Clock::now();
        Mouse(talk, QEvent::MouseButtonRelease); // returns once the body is sent
        const auto t1 = Clock::now();
        const std::string name = "tutor_Sound" + std::to_string(run);
        const std::int32_t size = StoreFileSize(name + ".au.gsm");
        if (size <= 0 || !waitFor([&] { return server.ReceivedSize() >= before + size; })) {
            std::printf("nothing was sent\n");
            return 1;
        }
        release.push_back(Ms(t0, t1));
        // The chain alone on the same recording.
        const std::string wav = *StorePath(name + ".wav");
        const std::string au = g_tempStoreDir + "/reference.au";
        const auto c0 = Clock::now();
        soxconv(wav, au);
        toast2gsm(au);
        chain.push_back(Ms(c0, Clock::now()));
        std::printf("run %d: recorded %.2f s, %d bytes sent, release %.2f ms, chain %.2f ms\n", run,
                    10.0, size, release.back(), chain.back());
    }

    // 2. Last body byte to the first sample handed to the output.
    const std::string body = GsmTone(10.0);
    std::vector<double> toFirst, decompress;
    Clock::time_point first{};
    recorder.onFirstSample = [&] { first = Clock::now(); };
    for (int run = 0; run < std::max(runs, 5); ++run) {
        recorder.StopAll();
        const std::string name = "kim_Sound" + std::to_string(run);
        // The body waits in the socket; the frame is handed over as the network code would.
        server.SendBytes(body);
        server.Flush();
        first = {};
        const auto t0 = Clock::now();
        session.Dispatch(WireMessage{OP_SOUND, std::to_string(body.size()) + "\n" + name + "\n"});
        if (!waitFor([&] { return first != Clock::time_point{}; }, 5000)) {
            std::printf("playback did not start\n");
            return 1;
        }
        toFirst.push_back(Ms(t0, first));
        const std::string gsm = *StorePath(name + ".au.gsm");
        const auto d0 = Clock::now();
        toast2au(gsm, g_tempStoreDir + "/reference.au");
        soxAu2Wav(g_tempStoreDir + "/reference.au", g_tempStoreDir + "/reference.wav");
        decompress.push_back(Ms(d0, Clock::now()));
    }
    recorder.StopAll();
    std::remove((g_tempStoreDir + "/reference.au").c_str());
    std::remove((g_tempStoreDir + "/reference.au.gsm").c_str());
    std::remove((g_tempStoreDir + "/reference.wav").c_str());

    std::printf("recording_seconds: 10\n");
    std::printf("release_to_last_byte_ms: %.2f\n", Median(release));
    std::printf("chain_conversion_ms: %.2f\n", Median(chain));
    std::printf("received_body_bytes: %zu\n", body.size());
    std::printf("last_byte_to_first_sample_ms: %.2f\n", Median(toFirst));
    std::printf("chain_decompression_ms: %.2f\n", Median(decompress));
    std::printf("ratio_first_sample_to_decompression: %.2f\n",
                Median(toFirst) / std::max(Median(decompress), 1e-3));
    std::printf("ratio_release_to_chain: %.2f\n", Median(release) / std::max(Median(chain), 1e-3));
    app.reset();
    return 0;
}
