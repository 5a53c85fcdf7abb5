// Build tool: packs every file of the web build into the generated asset table.
// Usage: qevo_asset_packer <dist folder> <output .cpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sodium.h>

#include "asset_codec.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: qevo_asset_packer <dist folder> <output .cpp>\n";
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "qevo_asset_packer: libsodium failed to start\n";
        return 1;
    }
    const fs::path dist = argv[1];
    std::vector<qevo::PackedFile> files;
    try {
        for (const auto& item : fs::recursive_directory_iterator(dist)) {
            if (!item.is_regular_file())
                continue;
            std::ifstream in(item.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files.push_back({"/" + fs::relative(item.path(), dist).generic_string(), bytes.str()});
        }
        if (files.empty()) {
            std::cerr << "qevo_asset_packer: " << dist << " holds no files\n";
            return 1;
        }
        auto source = qevo::generate_asset_table_source(std::move(files));
        // Written beside and renamed, so an interrupted build never leaves half a table.
        fs::path out = argv[2];
        fs::path temp = out;
        temp += ".tmp";
        std::ofstream(temp, std::ios::binary | std::ios::trunc) << source;
        fs::rename(temp, out);
    } catch (const std::exception& e) {
        std::cerr << "qevo_asset_packer: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
