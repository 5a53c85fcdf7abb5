// The user's mimeapps.list keeps everything but the program's own line.
#include <gtest/gtest.h>

#include "notify/mime_defaults.hpp"

namespace qevo {
namespace {

constexpr std::string_view mime = "x-scheme-handler/dovrask-notify";
constexpr std::string_view id = "ours.desktop";

TEST(MimeDefaults, SetsOnlyOurLineAndKeepsEveryOtherByte)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"no file yet", "", "[Default Applications]\nx-scheme-handler/dovrask-notify=ours.desktop\n"},
        {"a malformed line stays, the https default with it",
         "[Default Applications]\nthis line is broken\nx-scheme-handler/https=firefox.desktop\n",
         "[Default Applications]\nthis line is broken\nx-scheme-handler/https=firefox.desktop\n"
         "x-scheme-handler/dovrask-notify=ours.desktop\n"},
        {"our old line is replaced in place",
         "# mine\n[Default Applications]\nx-scheme-handler/dovrask-notify = old.desktop\ntext/html=b.desktop\n",
         "# mine\n[Default Applications]\nx-scheme-handler/dovrask-notify=ours.desktop\ntext/html=b.desktop\n"},
        {"added at the end of its group, before the next one",
         "[Default Applications]\ntext/html=b.desktop\n\n[Added Associations]\ntext/html=c.desktop;\n",
         "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/dovrask-notify=ours.desktop\n\n"
         "[Added Associations]\ntext/html=c.desktop;\n"},
        {"the same key in another group is not ours",
         "[Added Associations]\nx-scheme-handler/dovrask-notify=x.desktop;",
         "[Added Associations]\nx-scheme-handler/dovrask-notify=x.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/dovrask-notify=ours.desktop\n"},
        {"Windows line endings and no final ending",
         "[Default Applications]\r\ntext/html=b.desktop",
         "[Default Applications]\r\ntext/html=b.desktop\r\nx-scheme-handler/dovrask-notify=ours.desktop\r\n"},
        {"an empty group", "[Default Applications]\n", "[Default Applications]\nx-scheme-handler/dovrask-notify=ours.desktop\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_mime_default(c.before, mime, id), c.after) << c.name;
}

TEST(MimeDefaults, AFileThatIsNotTextIsLeftAlone)
{
    EXPECT_EQ(with_mime_default("[Default Applications]\n\xff\xfe=x\n", mime, id), std::nullopt);
    constexpr char with_nul[] = "[Default Applications]\na=b\0c\n";
    EXPECT_EQ(with_mime_default(std::string(with_nul, sizeof with_nul - 1), mime, id), std::nullopt);
}

} // namespace
} // namespace qevo
