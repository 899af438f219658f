#pragma once
// The fixture of the client tests: a scratch working directory, a fake
// server, a scripted prompter and the real client with its real windows.
#include "app/App.h"
#include "app/MainDlg.h"
#include "support/FakeServer.h"
#include "support/ScriptedPrompter.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <memory>

class ClientTest : public ::testing::Test {
protected:
    ClientTest();
    ~ClientTest() override;

    // Writes "qln.ini" naming the fake server, starts the client (the
    // monitoring question is answered Yes) and waits for its first request.
    void StartConnected();
    // Starts the client as it is, with whatever "qln.ini" holds.
    bool StartClient();
    // Waits until the server has received `count` frames on its latest connection.
    bool WaitForFrames(std::size_t count, int timeoutMs = 5000);
    // Makes what the client sends stall: the server stops reading and the
    // client's send buffer is small, so a body stops once the buffers are
    // full, and counts as failed after `stallMs` without progress (put back
    // when the test ends).
    void StallUploads(int stallMs);

    CSession& Session() { return m_app->Session(); }
    // The connection seams the client is started with (look-up, tick length, waits).
    CConnection::Settings m_seams;
    CMainDlg* Main() { return m_app->MainWindow(); }
    const std::vector<WireMessage> Frames() { return m_server.Frames(); }

    ScratchDir m_dir;
    FakeServer m_server;
    ScriptedPrompter m_prompter;
    std::unique_ptr<CApp> m_app;
};

// Logs `app` in through its Login page as a user would: the only class of the
// list, `name` and the test servers' password for it ("pw-<name>"), then Login;
// waits until it is logged in.
void LogInThroughLoginPage(CApp& app, const char* name);
// Waits until the connect worker of `app`'s current attempt (if any) has ended.
bool WaitForWorker(CApp& app, int timeoutMs = 10000);

// Logged in and the login's snapshot handled to its end. The display says
// "logged in" from the snapshot's first frame on, so waiting for the state
// alone can look at what the end of the snapshot does before it has run.
bool LoggedIn(const CSession& session);
// A resolver that answers every name with 127.0.0.1.
bool ResolveToLoopback(const std::string& host, std::vector<NetAddress>& out);
