// The shipped front end on the real shell against devstack, with WebKit's mock microphone: a voice
// message recorded in the window reaches the other side as Ogg Opus and plays in the voice bubble,
// and video and audio files play in the page's own players (time moves on in each).

#include <gtest/gtest.h>

#include "e2e/devstack/desktop_test.hpp"

using namespace qevo::e2e;
using namespace qevo::e2e::devstack;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string click(const std::string& selector)
{
    return "const el = document.querySelector(" + json(selector).dump() + "); if (!el) return false; el.click(); return true";
}

// The newest voice message of the room as the colleague's client sees it.
json last_audio(const Person& who, const std::string& room)
{
    const auto page = matrix(who, "GET", "/_matrix/client/v3/rooms/" + encoded(room) + "/messages?dir=b&limit=20", nullptr);
    for (const auto& e : page.value("chunk", json::array()))
        if (e.value("type", "") == "m.room.message" && e["content"].value("msgtype", "") == "m.audio")
            return e;
    return nullptr;
}

} // namespace

using HostMedia = DesktopOnDevstack;

TEST_F(HostMedia, AVoiceMessageRecordedInTheWindowArrivesAsOggOpusAndPlays)
{
    ASSERT_NO_FATAL_FAILURE(in_direct_chat());
    ASSERT_NO_FATAL_FAILURE(open_desktop(me, room));
    ShellProcess& shell = desktop();
    // Pressed once the chat has drawn its timeline (the composer of a room still loading goes away).
    ASSERT_TRUE(eventually([&] { return shell.run("return !!document.querySelector('[data-timeline]')") == json(true); }));
    ASSERT_TRUE(eventually([&] {
        return shell.run("if (document.querySelector('[data-voice-panel]')) return true;"
                         " document.querySelector(\"[aria-label='录语音'], [aria-label='Record voice']\")?.click(); return false") == json(true);
    }, 100)) << shell.run("return document.body.innerText.slice(-300)");
    ASSERT_TRUE(eventually([&] {
        return shell.run("return document.querySelector('[data-voice-elapsed]')?.textContent") == json("0:03");
    })) << shell.run("return document.body.innerText.slice(-300)");
    ASSERT_EQ(shell.run(click("[aria-label='发送语音'], [aria-label='Send voice message']")), json(true));

    json event;
    ASSERT_TRUE(eventually([&] { return !(event = last_audio(colleague, room)).is_null(); }));
    const json& c = event["content"];
    EXPECT_EQ(c["info"].value("mimetype", ""), "audio/ogg");
    EXPECT_TRUE(c.contains("org.matrix.msc3245.voice"));
    const int duration = c["info"].value("duration", 0);
    EXPECT_GT(duration, 2500);
    EXPECT_LT(duration, 4500);

    // The file itself, as another client fetches it: Ogg pages of Opus, read by ffprobe.
    const std::string mxc = c.value("url", "");
    ASSERT_EQ(mxc.rfind("mxc://", 0), 0u);
    const auto file = home.dir() / "voice.ogg";
    command_output("curl -s --max-time 20 --resolve acme.qevo.localhost:8008:127.0.0.1 -o " + quoted(file.string()) + " -H "
                   + quoted("authorization: Bearer " + colleague.token) + " "
                   + quoted(std::string(homeserver) + "/_matrix/client/v1/media/download/" + mxc.substr(6)));
    const auto bytes = read_file(file);
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 4), "OggS");
    EXPECT_EQ(bytes.substr(28, 8), "OpusHead");
    EXPECT_EQ(static_cast<unsigned char>(bytes[38]) | static_cast<unsigned char>(bytes[39]) << 8, 312);
    EXPECT_EQ(command_output("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "
                             + quoted(file.string())),
              "opus,48000,1");
    const double probed = std::stod("0" + command_output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(file.string())));
    EXPECT_NEAR(probed * 1000, duration, 60);
    // The microphone was closed with the recording.
    EXPECT_EQ(shell.run("return document.querySelector('[data-voice-panel]') === null"), json(true));

    // Played in the window's own voice bubble.
    ASSERT_TRUE(eventually([&] { return shell.run(click("[data-timeline] [data-voice] :is([aria-label='播放'], [aria-label='Play'])")) == json(true); }));
    EXPECT_TRUE(eventually([&] {
        return shell.run("return Number(document.querySelector('[data-timeline] [data-voice] [role=slider]')?.getAttribute('aria-valuenow'))")
               .get<double>() >= 1;
    })) << shell.run("return document.querySelector('[data-timeline] [data-voice]')?.innerText");
}

// Made by ffmpeg at test time: a few seconds of picture and tone in each container.
TEST_F(HostMedia, VideoAndAudioFilesPlayInThePagesOwnPlayers)
{
    me = new_person("看片的人");
    ASSERT_FALSE(me.token.empty());
    struct Case {
        const char* name;
        const char* mime;
        const char* codecs;
        const char* element;
    } cases[] = {
        {"clip.mp4", "video/mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "video"},
        {"clip.webm", "video/webm", "-c:v libvpx -b:v 200k -c:a libopus", "video"},
        {"tone.ogg", "audio/ogg", "-vn -c:a libopus", "audio"},
    };
    ShellProcess& shell = start_desktop();
    ASSERT_TRUE(shell.wait_loaded());
    ASSERT_TRUE(sign_in(shell, me));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = home.dir() / c.name;
        command_output(std::string("ffmpeg -v error -y -f lavfi -i testsrc=duration=4:size=160x120:rate=15 -f lavfi -i sine=frequency=440:duration=4 -shortest ")
                       + c.codecs + " " + quoted(path.string()));
        const auto id = upload(me, c.name, read_file(path), c.mime);
        ASSERT_FALSE(id.empty());
        shell.run("location.hash = '#/drive/f/" + id + "'; return null");
        // Started as the player's own play button does, where the engine held back its autoplay.
        const std::string played = std::string("const m = document.querySelector('") + c.element
                                 + "'); if (!m) return 0; if (m.paused && m.readyState >= 2) m.play().catch(() => {}); return m.currentTime";
        EXPECT_TRUE(eventually([&] { return shell.run(played).get<double>() > 1; }))
            << shell.run(std::string("const m = document.querySelector('") + c.element
                         + "'); return m ? {t: m.currentTime, err: m.error && m.error.code, state: m.readyState} : document.body.innerText.slice(0, 300)");
    }
}
