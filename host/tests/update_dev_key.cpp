// Writes a development key pair for signed updates into the folder given as the argument:
// "public.b64", the key as the build setting carries it, and "secret.key", which stays in the
// build folder and signs the packages of the update tests.
#include "lib/update_signing.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::filesystem::path const folder = argv[1];
    std::filesystem::create_directories(folder);
    auto const pair = qevo::generate_minisign_key_pair();
    auto const file = qevo::minisign_public_key_file(pair.public_key);
    // Only the owner may read the secret, from before its first byte is written.
    std::ofstream(folder / "secret.key").close();
    std::filesystem::permissions(folder / "secret.key", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ofstream(folder / "secret.key") << qevo::serialize_key_pair(pair) << '\n';
    std::ofstream(folder / "public.b64") << qevo::base64_encode(std::vector<std::uint8_t>(file.begin(), file.end()));
    return 0;
}
