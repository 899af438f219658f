// A machine without a sound server (this test runs with PULSE_SERVER naming a
// socket that does not exist): every sound action shows its warning, nothing
// hangs or crashes, and the rest of the client keeps working.
#include "AudioProbe.h"
#include "SoundFixture.h"

class SoundNoAudio : public SoundTest {
protected:
    void SetUp() override {
        if (AudioAvailable())
            GTEST_SKIP() << "a sound server answers; this test needs none";
        StartTutorChat();
    }
};

TEST_F(SoundNoAudio, EveryActionWarnsAndTheChatGoesOn) {
    Button(Chat(), 1036)->click();
    ASSERT_TRUE(Talk());

    // Mouse and keyboard: the warnings, and the button is not held.
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "space bar" : "mouse");
        m_prompter.shown.clear();
        if (byKey) {
            Key(Talk(), QEvent::KeyPress);
            EXPECT_FALSE(Talk()->IsHeld());
            Key(Talk(), QEvent::KeyRelease);
        } else {
            PressTalk();
            EXPECT_FALSE(Talk()->IsHeld());
            ReleaseTalk();
        }
        EXPECT_EQ(m_prompter.shown, (QStringList{"warning: No microphone could be opened.",
                                                 "warning: Mci Device opened failed!"}));
        EXPECT_FALSE(Talk()->IsHeld());
        EXPECT_FALSE(Recorder().Recording());
    }
    EXPECT_EQ(Session().Sound().m_soundNumber, 0)
        << "nothing was recorded, so nothing was numbered";

    // A received sound is kept and listed; playing it warns.
    m_prompter.shown.clear();
    SendSound("kim_Sound0", GsmTone(440, 0.5));
    SyncBytes();
    EXPECT_EQ(m_prompter.shown, QStringList{"warning: The sound could not be played."});
    EXPECT_EQ(ListedSounds(), QStringList{"kim_Sound0"});
    EXPECT_TRUE(StoreHas("kim_Sound0.au.gsm"));

    // Played again by name, as the message windows do.
    m_prompter.shown.clear();
    Session().Sound().PlayStoredSound("kim_Sound0");
    EXPECT_EQ(m_prompter.shown, QStringList{"warning: The sound could not be played."});
    EXPECT_FALSE(Recorder().Playing());

    // The chat itself still works.
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nhello\n");
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("kim: hello"); }));
}
