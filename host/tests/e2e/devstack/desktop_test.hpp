#pragma once
// What a desktop test against devstack starts from: devstack up (the test is skipped otherwise), a
// home for the desktop user, the people the test asks for, and the shipped front end in a shell
// there, signed in. The shell ends before its home goes.

#include <gtest/gtest.h>

#include <optional>

#include "e2e/devstack/devstack_api.hpp"

namespace qevo::e2e::devstack {

// The shipped front end in `shell`, signed in as `me` (in `language`, when one is given) and open on
// the chat `room`. False when the page never loaded or the sign-in failed.
inline bool open_in_chat(ShellProcess& shell, const Person& me, const std::string& room, const std::string& language = "")
{
    if (!shell.wait_loaded() || !sign_in(shell, me, language))
        return false;
    shell.run("location.hash = '#/chat/' + encodeURIComponent(" + json(room).dump() + "); return null");
    return true;
}

class DesktopOnDevstack : public testing::Test {
protected:
    void SetUp() override
    {
        if (!running())
            GTEST_SKIP() << "devstack is not running: start it with devstack/up (scripts/test does this itself)";
    }

    // 小王 (me) and 老李 (colleague), new people each time, in the direct chat `room`.
    void in_direct_chat()
    {
        const auto chat = direct_chat();
        me = chat.me;
        colleague = chat.colleague;
        room = chat.room;
        ASSERT_FALSE(room.empty());
    }

    // The desktop's shell in `home`, started with the environment as it is now.
    ShellProcess& start_desktop() { return m_shell.emplace(home, std::vector<std::string>{}, QEVO_TEST_APP); }

    // The desktop's shell, signed in as `who` and open on the chat `where`.
    void open_desktop(const Person& who, const std::string& where)
    {
        ShellProcess& shell = start_desktop();
        ASSERT_TRUE(open_in_chat(shell, who, where)) << shell.run("return document.body.innerText.slice(0, 300)");
    }

    ShellProcess& desktop() { return *m_shell; }

    Person me, colleague;
    std::string room;
    TempHome home;

private:
    std::optional<ShellProcess> m_shell;
};

} // namespace qevo::e2e::devstack
