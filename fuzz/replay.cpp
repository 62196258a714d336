// replay.cpp - runs every file of the regression corpus through the fuzz targets' entry
// point, without the fuzzer runtime. Each argument is a corpus directory; its last path
// component names the target ("jpg", "pic" or "block"). A fault aborts the run; an empty or
// missing corpus is a failure too, so the test cannot pass by finding nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "block_one.hpp"
#include "run_one.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: moxi_replay CORPUS_DIR...\n");
        return 2;
    }
    int total = 0;
    for (int a = 1; a < argc; ++a) {
        fs::path dir(argv[a]);
        std::string target = dir.filename().string();
        if (target.empty()) target = dir.parent_path().filename().string();
        const char* name = target == "pic" ? pic_name : target == "jpg" ? jpg_name : nullptr;
        bool block = target == "block";
        std::error_code ec;
        if ((!name && !block) || !fs::is_directory(dir, ec)) {
            std::fprintf(stderr, "moxi_replay: %s is no jpg, pic or block corpus\n", argv[a]);
            return 2;
        }
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            std::fprintf(stderr, "moxi_replay: %s is empty\n", argv[a]);
            return 2;
        }
        for (const fs::path& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::vector<u8> data((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
            if (block) block_one(data.data(), data.size());
            else run_one(data.data(), data.size(), name);
            ++total;
        }
        std::printf("%s: %zu files\n", target.c_str(), files.size());
    }
    std::printf("replayed %d files\n", total);
    return 0;
}
