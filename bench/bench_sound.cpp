// A minute of 44.1 kHz stereo WAV compressed to ".au.gsm" and back by the conversion chain,
// beside sox, toast and untoast doing the same four steps in the same run.
// Prints "name: value" lines, the ratio last (below 1: the chain is faster).
#include "sound/SoundConvert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times one four-step conversion twice over the same generated input, once as calls inside this
// process and once as child processes. main writes the recording into a temporary directory, runs
// the chain once as a check, then alternates rounds of chain and tools so that a change in machine
// load touches both. Every step after the first reads the file the step before it wrote, so the
// order within a round is fixed. The two sides share only the input file, and the medians of their
// rounds are printed at the end.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Something closer to speech than a pure tone: a wandering pitch with harmonics, syllable-like
// loudness and a little noise.
bool WriteRecording(const std::string& path, int seconds) {
    constexpr int kRate = 44100;
    const std::uint32_t frames = static_cast<std::uint32_t>(kRate * seconds);
    // A frame is two 16-bit samples, 4 bytes, so 60 s gives 2,646,000 frames and 10,584,000 bytes.
    // The header stores this in 32 bits, which limits a recording to about 24,000 seconds.
    const std::uint32_t bytes = frames * 4;
    std::vector<char> out;
    // Appends the low n bytes of v, least significant first, as WAV requires whatever the host's
    // byte order: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8
    // of the data chunk's header, then the samples.
    put(36 + bytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4), put(1, 2), put(2, 2), put(kRate, 4), put(kRate * 4, 4), put(4, 2), put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(bytes, 4);
    // The fixed seed repeats the same noise on every run, so results from one build can be
    // compared.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 300);
    double phase = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double pitch = 140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
        // The phase is summed step by step because the pitch moves between 100 and 180 Hz;
        // multiplying the current pitch by t would make the swings grow with time.
        phase += 2 * std::numbers::pi * pitch / kRate;
        const double loud = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
        const double v =
            6000 * loud *
                (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)) +
            noise(rng);
        // The harmonics stay below 6000 * 1.75 = 10500, so noise with a deviation of 300 leaves
        // the sum well inside 16 bits.
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v)));
        put(s, 2);
        put(s, 2);
    }
    std::ofstream f(path, std::ios::binary);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(f);
}

// Runs a program without a shell, its standard output into `stdoutFile` when given.
bool Spawn(std::vector<std::string> args, const std::string& stdoutFile = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawnp wants writable char pointers; these point into the by-value copy of args, which
    // must not change until the call returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    // Waiting here makes the caller's timing cover the child's whole life. Death by a signal
    // counts as failure, like a non-zero exit code.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sorts its own copy and takes the upper middle, v[2] of five values. The vector must not be
// empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("vestrel_bench_sound_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string in = (dir / "rec.wav").string();
    if (!WriteRecording(in, 60)) {
        std::fprintf(stderr, "cannot write %s\n", in.c_str());
        return 1;
    }
    const std::string p = (dir / "chain").string();
    const std::string c = (dir / "cli").string();
    constexpr int kRuns = 5;

    auto chain = [&] {
        return soxconv(in, p + ".au") && toast2gsm(p + ".au") &&
               toast2au(p + ".au.gsm", p + ".back.au") &&
               soxAu2Wav(p + ".back.au", p + ".back.wav");
    };
    // The same four steps by the tools, each step timed.
    std::vector<double> cliStepMs[4];
    auto cli = [&] {
        const std::vector<std::string> steps[4] = {
            {"sox", in, "-r", "8000", "-c", "1", "-e", "mu-law", c + ".au"},
            {"toast", "-c", c + ".au"},
            {"untoast", "-c", c + ".au.gsm"},
            {"sox", c + ".back.au", "-b", "16", c + ".back.wav"}};
        // An empty name leaves standard output alone, since sox is given its output path as an
        // argument.
        const std::string outputs[4] = {"", c + ".au.gsm", c + ".back.au", ""};
        for (int s = 0; s < 4; ++s) {
            const auto t = Clock::now();
            // A failed step ends the round without a time, so the later steps' vectors may stay
            // empty.
            if (!Spawn(steps[s], outputs[s]))
                return false;
            cliStepMs[s].push_back(Since(t));
        }
        return true;
    };

    // The first call also sets libsox up (loading its format modules), which the command-line
    // tools pay on every run; it is reported on its own.
    auto start = Clock::now();
    if (!chain()) {
        std::fprintf(stderr, "the chain failed\n");
        return 1;
    }
    const double firstMs = Since(start);
    std::vector<double> chainMs, cliMs, stepMs[4];
    bool cliOk = true;
    for (int i = 0; i < kRuns; ++i) {
        start = Clock::now();
        soxconv(in, p + ".au");
        stepMs[0].push_back(Since(start));
        auto t = Clock::now();
        toast2gsm(p + ".au");
        stepMs[1].push_back(Since(t));
        t = Clock::now();
        toast2au(p + ".au.gsm", p + ".back.au");
        stepMs[2].push_back(Since(t));
        t = Clock::now();
        soxAu2Wav(p + ".back.au", p + ".back.wav");
        stepMs[3].push_back(Since(t));
        chainMs.push_back(Since(start));

        start = Clock::now();
        // cli() stands first so that it still runs after an earlier failure, while cliOk remembers
        // that failure.
        cliOk = cli() && cliOk;
        cliMs.push_back(Since(start));
    }

    std::printf("input: 60 s, 44100 Hz, 2 channels, 16-bit PCM (%ju bytes)\n",
                static_cast<std::uintmax_t>(fs::file_size(in)));
    std::printf("gsm_bytes: %ju\n", static_cast<std::uintmax_t>(fs::file_size(p + ".au.gsm")));
    std::printf("chain_first_call_ms: %.1f\n", firstMs);
    std::printf("chain_soxconv_ms: %.1f\n", Median(stepMs[0]));
    std::printf("chain_toast2gsm_ms: %.1f\n", Median(stepMs[1]));
    std::printf("chain_toast2au_ms: %.1f\n", Median(stepMs[2]));
    std::printf("chain_soxAu2Wav_ms: %.1f\n", Median(stepMs[3]));
    std::printf("chain_ms: %.1f\n", Median(chainMs));
    // Leaving here also keeps Median from step vectors that may be empty. Missing tools are no
    // error: the chain's figures are already printed and the exit code is 0.
    if (!cliOk) {
        std::printf("cli_ms: unavailable (sox, toast or untoast missing or failing)\n");
        fs::remove_all(dir);
        return 0;
    }
    std::printf("cli_sox_ms: %.1f\n", Median(cliStepMs[0]));
    std::printf("cli_toast_ms: %.1f\n", Median(cliStepMs[1]));
    std::printf("cli_untoast_ms: %.1f\n", Median(cliStepMs[2]));
    std::printf("cli_sox_back_ms: %.1f\n", Median(cliStepMs[3]));
    std::printf("cli_ms: %.1f\n", Median(cliMs));
    std::printf("ratio_chain_to_cli: %.2f\n", Median(chainMs) / Median(cliMs));
    fs::remove_all(dir);
    return 0;
}
