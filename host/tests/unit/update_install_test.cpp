/*
 * Checks replace_file_atomically on real files: success puts the new bytes under the old name with
 * the old permissions, and failure throws UpdateError and changes nothing. Each test works in its
 * own Folder, which is deleted with its contents at the end of the scope. Counting the folder's
 * entries afterwards shows that no temporary file stays behind in either case.
 */
#include "lib/update_install.hpp"
#include "lib/update_signature.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace qevo;
namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder()
    {
        // A std::string, not a literal, because mkdtemp writes the chosen name over the X
        // characters in place.
        std::string name = (fs::temp_directory_path() / "qevo-install-XXXXXX").string();
        path = mkdtemp(name.data());
    }
    ~Folder() { fs::remove_all(path); }
};

std::string read(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::vector<std::uint8_t> bytes(std::string_view text)
{
    return { text.begin(), text.end() };
}

} // namespace

TEST(UpdateInstall, ReplacesTheProgramAndKeepsItExecutable)
{
    Folder folder;
    auto const program = folder.path / "qevo";
    std::ofstream(program) << "old program";
    // A plainly created file has no execute bits, so finding 0750 afterwards shows that the mode
    // was carried over.
    fs::permissions(program, fs::perms(0750));
    std::ifstream running(program); // a running program keeps the old file open

    replace_file_atomically(program, bytes("new program"));

    EXPECT_EQ(read(program), "new program");
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
    // The open stream still reads the old bytes, so the name was moved to a new file and the old
    // one was not overwritten.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), {}), "old program");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator {}), 1) << "no file left beside it";
}

TEST(UpdateInstall, FailureLeavesTheProgramUntouched)
{
    Folder folder;
    auto const program = folder.path / "qevo";
    std::ofstream(program) << "old program";
    fs::create_directory(folder.path / "blocked");

    // A folder in the program's place cannot be renamed over: the error is reported, nothing changes.
    EXPECT_THROW(replace_file_atomically(folder.path / "blocked", bytes("new program")), UpdateError);
    EXPECT_THROW(replace_file_atomically(folder.path / "missing" / "qevo", bytes("new program")), UpdateError);
    EXPECT_EQ(read(program), "old program");
    EXPECT_TRUE(fs::is_directory(folder.path / "blocked"));
    // The two entries are qevo and blocked, so the missing folder was not created either.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator {}), 2);
}
