// The shipped front end on the real shell against devstack: a colleague's spoken voice message
// (English speech from espeak-ng, as Ogg Opus) shows its words under the bubble after "Transcribe", as
// the stand-in's recogniser heard them through the window's own request.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "e2e/devstack/desktop_test.hpp"

using namespace qevo::e2e;
using namespace qevo::e2e::devstack;
using nlohmann::json;

namespace {

constexpr const char* phrase = "please send the report to my office tomorrow morning";

// Splits the text at every character std::isalpha rejects and lower-cases the rest, so "Send, the
// send" gives {send, the}. Order and repeats are lost, which lets the test compare two texts by
// shared words alone.
std::set<std::string> words(const std::string& text)
{
    std::set<std::string> out;
    std::string word;
    // The added space ends the last word; without it, text ending in a letter would lose that
    // word.
    for (char c : text + " ") {
        // The cast matters for UTF-8 text: a negative char passed to std::isalpha is undefined
        // behaviour.
        if (std::isalpha(static_cast<unsigned char>(c)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!word.empty())
            out.insert(std::exchange(word, ""));
    }
    return out;
}

} // namespace

using HostMedia = DesktopOnDevstack;

TEST_F(HostMedia, AColleaguesSpokenVoiceMessageShowsItsWordsUnderTheBubble)
{
    ASSERT_NO_FATAL_FAILURE(in_direct_chat());
    const auto ogg = home.dir() / "spoken.ogg";
    command_output("espeak-ng -v en-us -s 140 --stdout " + quoted(phrase) + " | ffmpeg -hide_banner -loglevel error -i pipe:0 -ac 1 -c:a libopus -b:a 32k -f ogg "
                   + quoted(ogg.string()));
    const auto bytes = read_file(ogg);
    ASSERT_GT(bytes.size(), 1000u) << "espeak-ng and ffmpeg make the spoken message";
    const auto uploaded = json::parse(command_output("curl -s --max-time 20 --resolve acme.qevo.localhost:8008:127.0.0.1 -X POST -H "
                                                     + quoted("authorization: Bearer " + colleague.token) + " -H 'content-type: audio/ogg' --data-binary @"
                                                     + quoted(ogg.string()) + " " + quoted(std::string(homeserver) + "/_matrix/media/v3/upload?filename=voice.ogg")),
                                      nullptr, false);
    // A reply that is not JSON parses to a discarded value, which becomes an empty url and fails
    // the prefix check below.
    const std::string url = uploaded.is_discarded() ? "" : uploaded.value("content_uri", "");
    ASSERT_EQ(url.rfind("mxc://", 0), 0u);
    const json info{{"mimetype", "audio/ogg"}, {"size", bytes.size()}, {"duration", 3500}};
    matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/m.room.message/spoken1",
           json{{"msgtype", "m.audio"}, {"body", "语音消息"}, {"url", url}, {"info", info},
                {"org.matrix.msc1767.audio", {{"duration", 3500}, {"waveform", {200, 800, 1024, 600, 300}}}}, {"org.matrix.msc3245.voice", json::object()}});

    ASSERT_NO_FATAL_FAILURE(open_desktop(me, room));
    ShellProcess& shell = desktop();
    ASSERT_TRUE(eventually([&] {
        // Takes the last voice bubble in the timeline. Until its button is there the script
        // returns false and is tried again; the click happens in the same run that returns true.
        return shell.run("const b = [...document.querySelectorAll('[data-timeline] [data-voice]')].pop();"
                         " const go = b && [...b.querySelectorAll('button')].find((x) => ['转文字', 'Transcribe'].includes(x.textContent.trim()));"
                         " if (!go) return false; go.click(); return true") == json(true);
    })) << shell.run("return document.body.innerText.slice(-300)");

    json heard;
    ASSERT_TRUE(eventually([&] {
        // A missing transcript element comes back as JSON null, so polling goes on until there is
        // a string, which stays in heard for the comparison.
        heard = shell.run("return document.querySelector('[data-timeline] [data-voice] [data-transcript]')?.innerText ?? null");
        return heard.is_string();
    }, 600)) << shell.run("return document.body.innerText.slice(-300)");
    const auto got = words(heard.get<std::string>());
    int matched = 0;
    for (const auto& w : words(phrase))
        matched += got.count(w) ? 1 : 0;
    // The phrase has nine different words, so up to three may be misheard; extra words in the
    // transcript do not count against it.
    EXPECT_GE(matched, 6) << heard.get<std::string>();
}
